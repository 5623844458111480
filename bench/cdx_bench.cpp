// Index throughput: bulk building a 1M-key tag next to std::sort of the same
// keys, random exact seeks, and an in-order skip through every key; plus
// single inserts into an exclusive and a shared index.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "xbase/cdx/bulk_builder.h"
#include "xbase/cdx/index_file.h"
#include "xbase/cdx/tag_cursor.h"

namespace {

namespace fs = std::filesystem;
using namespace xbase;

constexpr uint32_t kKeys = 1'000'000;
constexpr uint16_t kKeyLen = 24;  // account code + date, as the ledger's SCHET order

const fs::path gDir = [] {
  fs::path p = fs::temp_directory_path() / ("cdx_bench_" + std::to_string(std::random_device{}()));
  fs::create_directories(p);
  return p;
}();
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(gDir, ec);
  }
} gCleanup;

// Ledger-like keys: a 16-byte account (few hundred distinct) + YYYYMMDD.
const std::vector<std::string>& keys() {
  static const std::vector<std::string> k = [] {
    std::mt19937 rng(42);
    std::vector<std::string> out;
    out.reserve(kKeys);
    for (uint32_t i = 0; i < kKeys; ++i) {
      std::string acc = std::to_string(10 + rng() % 90) + "." + std::to_string(rng() % 40);
      acc.resize(16, ' ');
      const auto day = static_cast<unsigned>(rng() % 3650);
      char date[9];
      std::snprintf(date, sizeof date, "%04u%02u%02u", 2015 + day / 365, 1 + day / 31 % 12, 1 + day % 28);
      out.push_back(acc + date);
    }
    return out;
  }();
  return k;
}

std::string builtIndex() {
  static const std::string path = [] {
    const std::string p = (gDir / "built.cdx").string();
    auto idx = CdxIndex::create(p, {});
    CdxKeyBuffer buf(kKeyLen);
    for (uint32_t i = 0; i < kKeys; ++i) buf.add(keys()[i], i + 1);
    idx->createTag({"SCHET", "UPPER(SCHET)+DTOS(DATE)", "", false, false, CdxKeyType::Character, kKeyLen}, buf, kKeys);
    idx->close();
    return p;
  }();
  return path;
}

void BM_StdSortSameKeys(benchmark::State& state) {
  const auto& k = keys();
  for (auto _ : state) {
    std::vector<std::array<char, kKeyLen + 4>> v(k.size());
    for (uint32_t i = 0; i < k.size(); ++i) {
      std::memcpy(v[i].data(), k[i].data(), kKeyLen);
      std::memcpy(v[i].data() + kKeyLen, &i, 4);
    }
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return std::memcmp(a.data(), b.data(), kKeyLen + 4) < 0; });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}
BENCHMARK(BM_StdSortSameKeys)->Unit(benchmark::kMillisecond);

void BM_BulkBuild(benchmark::State& state) {
  const auto& k = keys();
  const std::string path = (gDir / "bulk.cdx").string();
  for (auto _ : state) {
    auto idx = CdxIndex::create(path, {});
    CdxKeyBuffer buf(kKeyLen);
    buf.reserve(kKeys);
    for (uint32_t i = 0; i < kKeys; ++i) buf.add(k[i], i + 1);
    idx->createTag({"SCHET", "UPPER(SCHET)+DTOS(DATE)", "", false, false, CdxKeyType::Character, kKeyLen}, buf, kKeys);
    idx->close();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}
BENCHMARK(BM_BulkBuild)->Unit(benchmark::kMillisecond);

void BM_RandomExactSeek(benchmark::State& state) {
  auto idx = CdxIndex::open(builtIndex(), {});
  CdxTagCursor c(idx->tag(0));
  std::mt19937 rng(7);
  const auto& k = keys();
  for (auto _ : state) {
    for (uint32_t i = 0; i < kKeys; ++i) benchmark::DoNotOptimize(c.seek(k[rng() % kKeys]));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}
BENCHMARK(BM_RandomExactSeek)->Unit(benchmark::kMillisecond);

void BM_SkipThroughAll(benchmark::State& state) {
  auto idx = CdxIndex::open(builtIndex(), {});
  CdxTagCursor c(idx->tag(0));
  for (auto _ : state) {
    uint64_t n = 0;
    for (bool ok = c.first(); ok; ok = c.next()) ++n;
    if (n != kKeys) state.SkipWithError("wrong key count");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}
BENCHMARK(BM_SkipThroughAll)->Unit(benchmark::kMillisecond);

// Single inserts in record order (the shape of appends): exclusive, then
// shared with the lock and change-counter protocol around every insert.
void insertAll(benchmark::State& state, bool shared, uint32_t count) {
  const auto& k = keys();
  const std::string path = (gDir / (shared ? "ins_s.cdx" : "ins_x.cdx")).string();
  for (auto _ : state) {
    CdxIndex::Options o;
    o.shared = shared;
    auto idx = CdxIndex::create(path, o);
    CdxKeyBuffer none(kKeyLen);
    CdxTag& tag = idx->createTag({"SCHET", "K", "", false, false, CdxKeyType::Character, kKeyLen}, none, 0);
    for (uint32_t i = 0; i < count; ++i) tag.insert(k[i], i + 1);
    idx->close();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
void BM_InsertExclusive(benchmark::State& state) { insertAll(state, false, kKeys); }
BENCHMARK(BM_InsertExclusive)->Unit(benchmark::kMillisecond);
void BM_InsertShared(benchmark::State& state) { insertAll(state, true, 100'000); }
BENCHMARK(BM_InsertShared)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
