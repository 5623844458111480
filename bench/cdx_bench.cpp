// Index throughput: bulk building a 1M-key tag next to std::sort of the same
// keys, random exact seeks, and an in-order skip through every key; single
// inserts into an exclusive and a shared index; and appends through a work
// area to a ledger table with its four orders, next to the same appends
// without an index; decoding and encoding leaf pages.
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
#include "xbase/cdx/page_codec.h"
#include "xbase/cdx/tag_cursor.h"
#include "xbase/core/date.h"
#include "xbase/dbf/table.h"
#include "xbase/engine.h"
#include "xbase/work_area.h"

namespace {

namespace fs = std::filesystem;
using namespace xbase;

// Key and record count of the large runs. It is also the upper limit for the count given to
// insertAll and appendLedger, which index lists of exactly this many entries.
constexpr uint32_t kKeys = 1'000'000;
// Must equal the length keys() produces, 16 + 8, since BM_StdSortSameKeys copies exactly this many
// bytes out of each string.
constexpr uint16_t kKeyLen = 24;  // account code + date, as the ledger's SCHET order

// The random number in the name gives separate runs separate directories. It has to be defined
// before gCleanup, whose destructor still reads it.
const fs::path gDir = [] {
  fs::path p = fs::temp_directory_path() / ("cdx_bench_" + std::to_string(std::random_device{}()));
  fs::create_directories(p);
  return p;
}();
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    // The error_code overload reports file system failures without throwing, so a file that cannot
    // be removed does not end the program from inside a destructor.
    fs::remove_all(gDir, ec);
  }
} gCleanup;

// Ledger-like keys: a 16-byte account (few hundred distinct) + YYYYMMDD.
const std::vector<std::string>& keys() {
  // Built on the first call and then kept; callers fetch the list before their timed loop, so
  // generating it is not measured.
  static const std::vector<std::string> k = [] {
    std::mt19937 rng(42);
    std::vector<std::string> out;
    out.reserve(kKeys);
    for (uint32_t i = 0; i < kKeys; ++i) {
      // Prefixes 10 to 99 and suffixes 0 to 39 give accounts of four or five characters, such as
      // 62.7. Padding to 16 puts the date at the same offset in each key, so a bytewise comparison
      // orders by account, then by date.
      std::string acc = std::to_string(10 + rng() % 90) + "." + std::to_string(rng() % 40);
      acc.resize(16, ' ');
      const auto day = static_cast<unsigned>(rng() % 3650);
      char date[9];
      // Year, month and day are derived separately from one number: day 400 gives 2015 + 1, 1 + 12
      // % 12 and 1 + 8, so 20160109. Days stop at 28, so the date exists in whichever month comes
      // out.
      std::snprintf(date, sizeof date, "%04u%02u%02u", 2015 + day / 365, 1 + day / 31 % 12, 1 + day % 28);
      out.push_back(acc + date);
    }
    return out;
  }();
  return k;
}

std::string builtIndex() {
  // The index file is written once, on the first call, and shared by the seek and skip benchmarks.
  // It is closed before the path is returned, so they open a finished file.
  static const std::string path = [] {
    const std::string p = (gDir / "built.cdx").string();
    auto idx = CdxIndex::create(p, {});
    CdxKeyBuffer buf(kKeyLen);
    // Record numbers start at 1, so key i belongs to record i + 1.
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
    // Allocating and filling the array is timed together with the sort, as BM_BulkBuild also fills
    // its key buffer inside the loop.
    std::vector<std::array<char, kKeyLen + 4>> v(k.size());
    for (uint32_t i = 0; i < k.size(); ++i) {
      std::memcpy(v[i].data(), k[i].data(), kKeyLen);
      // The position follows the key as a tie-breaker: many keys are equal, but no two 28-byte
      // entries are, so the comparison gives one definite order.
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
    // Every pass creates the index at the same path again; creating, filling, building and closing
    // all count towards the time.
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
  // Tag 0 is the only tag builtIndex() creates. The cursor is declared after the index and so is
  // destroyed before it.
  CdxTagCursor c(idx->tag(0));
  std::mt19937 rng(7);
  const auto& k = keys();
  for (auto _ : state) {
    // One iteration is a million seeks, each for a key taken from the list and therefore present.
    // The generator is not reseeded between iterations, so later ones seek in a different
    // sequence; its small cost is part of the time.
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
    // A walk that loses or repeats entries would give a meaningless rate, so it is reported as an
    // error instead.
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
    // The tag starts from an empty buffer and a count of 0, so every key has to arrive through
    // insert().
    CdxKeyBuffer none(kKeyLen);
    CdxTag& tag = idx->createTag({"SCHET", "K", "", false, false, CdxKeyType::Character, kKeyLen}, none, 0);
    // Record numbers rise by one while the keys come in random order, so inserts land all over the
    // tag and not just at its end.
    for (uint32_t i = 0; i < count; ++i) tag.insert(k[i], i + 1);
    idx->close();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
void BM_InsertExclusive(benchmark::State& state) { insertAll(state, false, kKeys); }
BENCHMARK(BM_InsertExclusive)->Unit(benchmark::kMillisecond);
// A tenth of the exclusive count. The reported rates are per key, but the exclusive run ends with
// a tag ten times larger.
void BM_InsertShared(benchmark::State& state) { insertAll(state, true, 100'000); }
BENCHMARK(BM_InsertShared)->Unit(benchmark::kMillisecond);

// Appends through a work area to a table with the ledger's fields, with the
// ledger's four orders in its production index or without any index.
struct LedgerRow {
  std::string id, schet, pschet;
  Date date;
  double dt;
};

const std::vector<LedgerRow>& ledgerRows() {
  static const std::vector<LedgerRow> rows = [] {
    std::mt19937 rng(3);
    std::vector<LedgerRow> out;
    out.reserve(kKeys);
    for (uint32_t i = 0; i < kKeys; ++i) {
      LedgerRow r;
      // At most 2 + 10 + 6 = 18 characters, which fits the 22 of the ID field.
      r.id = "ID" + std::to_string(rng()) + std::to_string(i);
      r.schet = std::to_string(10 + rng() % 90) + "." + std::to_string(rng() % 40);
      r.pschet = std::to_string(10 + rng() % 90);
      r.date = makeDate(2015 + static_cast<int>(rng() % 10), 1 + static_cast<int>(rng() % 12),
                        1 + static_cast<int>(rng() % 28));
      // Whole cents from 0.00 to 9999.99, matching the two decimals of DT.
      r.dt = static_cast<double>(rng() % 1000000) / 100;
      out.push_back(std::move(r));
    }
    return out;
  }();
  return rows;
}

void appendLedger(benchmark::State& state, bool indexed, Mode mode, uint32_t count) {
  const auto& rows = ledgerRows();
  for (auto _ : state) {
    // Creating the table and its orders is kept out of the measurement; only the appends and the
    // final close are timed.
    state.PauseTiming();
    const fs::path dir = gDir / "ledger";
    // The engine of the previous pass was destroyed at the end of that pass, so its files are no
    // longer in use when they are removed here.
    fs::remove_all(dir);
    fs::create_directories(dir);
    EngineSettings settings;
    settings.defaultDirectory = dir.string() + "/";
    Engine engine(settings);
    engine.createTable("mledger.dbf", {{"ID", 'C', 22, 0}, {"SCHET", 'C', 16, 0}, {"DATE", 'D', 8, 0},
                                       {"PSCHET", 'C', 2, 0}, {"DT", 'N', 19, 2}, {"KT", 'N', 19, 2}});
    // The orders are created under exclusive use whatever mode is measured; the table is then
    // closed and reopened in the requested mode.
    engine.use("mledger.dbf", "MLEDGER", Mode::Exclusive);
    if (indexed) {
      WorkArea& a = engine.current();
      a.orderCreate("mledger.cdx", "SCHET", "UPPER(SCHET)+DTOS(DATE)", "", false, false);
      a.orderCreate("mledger.cdx", "DATE", "DTOS(DATE)", "", false, false);
      a.orderCreate("mledger.cdx", "DATE1", "UPPER(PSCHET)+DTOS(DATE)+UPPER(SCHET)", "", false, false);
      a.orderCreate("mledger.cdx", "ROWID", "ID", "", false, false);
    }
    engine.closeAll();
    engine.use("mledger.dbf", "MLEDGER", mode);
    // Fetched again after the second use(), because the area used for creating the orders was
    // closed by closeAll().
    WorkArea& a = engine.current();
    if (indexed) a.orderListAdd("mledger.cdx");
    state.ResumeTiming();

    for (uint32_t i = 0; i < count; ++i) {
      const LedgerRow& r = rows[i];
      if (!a.append()) {
        // Leaving the loop still reaches closeAll() below, so a refused append does not skip the
        // closing of the table.
        state.SkipWithError("append refused");
        break;
      }
      // Field numbers count from 1 in the order given to createTable: ID, SCHET, DATE, PSCHET, DT.
      // KT, the sixth, is not assigned.
      a.fieldPut(1, Value(r.id));
      a.fieldPut(2, Value(r.schet));
      a.fieldPut(3, Value(r.date));
      a.fieldPut(4, Value(r.pschet));
      a.fieldPut(5, Value(r.dt));
    }
    // Closing is inside the timed part, so work put off until then is charged to the appends.
    engine.closeAll();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
void BM_AppendPlainExclusive(benchmark::State& state) { appendLedger(state, false, Mode::Exclusive, kKeys); }
BENCHMARK(BM_AppendPlainExclusive)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_AppendIndexedExclusive(benchmark::State& state) {
  // The row count comes from Arg, which gives one run with a million rows and one with 200,000.
  appendLedger(state, true, Mode::Exclusive, static_cast<uint32_t>(state.range(0)));
}
BENCHMARK(BM_AppendIndexedExclusive)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(kKeys)->Arg(200'000);
void BM_AppendPlainShared(benchmark::State& state) { appendLedger(state, false, Mode::Shared, 50'000); }
BENCHMARK(BM_AppendPlainShared)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_AppendIndexedShared(benchmark::State& state) { appendLedger(state, true, Mode::Shared, 50'000); }
BENCHMARK(BM_AppendIndexedShared)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// Leaf pages as the ledger's parent orders hold them: 22-character random
// identifiers (a few rows under each) with a blank-padded account after
// them, decoded and encoded back, a page at a time.
std::vector<CdxNode> parentLeaves() {
  // 22 characters of identifier plus 16 of account.
  constexpr uint16_t K = 38;
  std::mt19937 rng(7);
  std::vector<std::string> k;
  for (int parent = 0; parent < 200'000; ++parent) {
    std::string id;
    // The 43 characters run from '0' (48) to 'Z' (90): digits, seven punctuation marks and capital
    // letters.
    for (int i = 0; i < 22; ++i) id += static_cast<char>('0' + rng() % 43);
    // One to four rows share an identifier, on average 2.5, so about half a million keys result.
    // Neighbouring keys then often have a long common beginning.
    for (unsigned row = 0, n = 1 + rng() % 4; row < n; ++row) {
      std::string acc = std::to_string(10 + rng() % 90) + "." + std::to_string(rng() % 40);
      acc.resize(K - 22, ' ');
      k.push_back(id + acc);
    }
  }
  // Leaves are filled by adding at the end, so the keys must already be in ascending order.
  std::sort(k.begin(), k.end());
  std::vector<CdxNode> leaves(1);
  for (size_t i = 0; i < k.size(); ++i) {
    // Taken anew on each turn, since emplace_back() below may move the nodes and leave an older
    // pointer dangling.
    CdxNode* n = &leaves.back();
    if (n->keyLen == 0) {
      n->keyLen = K;
      n->type = kCdxNodeLeaf;
    }
    n->insertAt(n->count(), reinterpret_cast<const uint8_t*>(k[i].data()), static_cast<uint32_t>(i + 1));
    // The key is added first and tested afterwards. If it does not fit, it is taken out, a new
    // leaf is started and --i cancels the loop's ++i, so the same key is tried again there. This
    // relies on one key always fitting an empty leaf; otherwise the loop would not advance.
    if (!cdxLeafFits(*n)) {
      n->removeAt(n->count() - 1);
      leaves.emplace_back();
      --i;
    }
  }
  return leaves;
}

void BM_LeafDecode(benchmark::State& state) {
  const std::vector<CdxNode> leaves = parentLeaves();
  std::vector<uint8_t> pages(leaves.size() * kCdxPageSize);
  // The pages are encoded before the loop, back to back, so page i starts at i * kCdxPageSize and
  // only decoding is timed.
  for (size_t i = 0; i < leaves.size(); ++i) cdxEncodeNode(leaves[i], pages.data() + i * kCdxPageSize);
  // One node serves all pages, so the loop does not construct a new one for each.
  CdxNode n;
  for (auto _ : state) {
    for (size_t i = 0; i < leaves.size(); ++i) {
      cdxDecodeNode(pages.data() + i * kCdxPageSize, static_cast<uint32_t>(i * kCdxPageSize), leaves[i].keyLen, ' ',
                    "bench.cdx", n);
      benchmark::DoNotOptimize(n.keys.data());
    }
  }
  // Items are pages here, not keys.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * leaves.size()));
}
BENCHMARK(BM_LeafDecode)->Unit(benchmark::kMillisecond);

void BM_LeafEncode(benchmark::State& state) {
  const std::vector<CdxNode> leaves = parentLeaves();
  // Each leaf is encoded over the previous one in the same buffer, which keeps allocation out of
  // the timing.
  std::vector<uint8_t> page(kCdxPageSize);
  for (auto _ : state) {
    for (const CdxNode& n : leaves) {
      cdxEncodeNode(n, page.data());
      benchmark::DoNotOptimize(page.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * leaves.size()));
}
BENCHMARK(BM_LeafEncode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
