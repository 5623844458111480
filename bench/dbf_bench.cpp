// Table throughput next to plain file I/O of the same bytes: exclusive append,
// sequential scan, random reads, and the shared append protocol.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "xbase/core/date.h"
#include "xbase/dbf/table.h"

namespace {

namespace fs = std::filesystem;
using platform::OpenMode;
using xbase::Table;
using xbase::Value;

constexpr uint32_t kRows = 1'000'000;
// Batch size of the plain file runs. A ledger record takes 169 bytes, one flag byte and 168 of
// fields, so a batch holds 1551 whole records.
constexpr size_t kChunk = 256 * 1024;

std::vector<xbase::FieldSpec> ledgerFields() {
  return {{"ID", 'C', 22, 0},     {"SCHET", 'C', 16, 0},  {"DATE", 'D', 8, 0},    {"PSCHET", 'C', 2, 0},
          {"STATUS", 'C', 1, 0},  {"LEVEL", 'C', 1, 0},   {"MAXLEVEL", 'N', 1, 0}, {"LENCODE", 'N', 3, 0},
          {"DT0", 'N', 19, 2},    {"KT0", 'N', 19, 2},    {"DT", 'N', 19, 2},      {"KT", 'N', 19, 2},
          {"DT1", 'N', 19, 2},    {"KT1", 'N', 19, 2}};
}

// Made before and removed after every benchmark (globals of one file are
// destroyed in reverse order of definition).
const fs::path gBenchDir = [] {
  fs::path p = fs::temp_directory_path() / ("dbf_bench_" + std::to_string(std::random_device{}()));
  fs::create_directories(p);
  return p;
}();
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(gBenchDir, ec);
  }
} gCleanup;

std::string benchDir() { return gBenchDir.string(); }

std::vector<uint8_t> sampleRecord(Table& t) {
  std::vector<uint8_t> r(t.recordLength());
  // Blanking comes first, so fields that are not set below, such as STATUS and LEVEL, hold blanks
  // and not the vector's zero bytes.
  t.blankRecord(r.data());
  // putField counts fields from 0, in the order of ledgerFields().
  t.putField(r.data(), 0, Value("AAAAAAAAAAAAAAAAAAAAAA"));
  t.putField(r.data(), 1, Value("62.01"));
  t.putField(r.data(), 2, Value(xbase::makeDate(2024, 3, 15)));
  t.putField(r.data(), 3, Value("62"));
  t.putField(r.data(), 6, Value(2));
  t.putField(r.data(), 7, Value(5));
  // Fields 8 to 13 are the six amounts, each with a different value: 98765.36 for DT0 up to
  // 160493.71 for KT1.
  for (int f = 8; f < 14; ++f) t.putField(r.data(), f, Value(12345.67 * f));
  return r;
}

// Overwrites the first four bytes of ID, just after the flag byte, with the raw bytes of i. Rows
// then differ from one another at almost no cost, without formatting a number; the record must be
// at least five bytes long.
void stamp(std::vector<uint8_t>& rec, uint32_t i) { std::memcpy(rec.data() + 1, &i, sizeof i); }

// A table of kRows rows, made once, for the read benchmarks.
const std::string& readTable() {
  // Filled on the first call, which the read benchmarks make before their timed loop, and closed
  // before the path is handed out.
  static const std::string path = [] {
    const std::string p = benchDir() + "/read.dbf";
    auto t = Table::create(p, ledgerFields());
    auto rec = sampleRecord(*t);
    for (uint32_t i = 1; i <= kRows; ++i) {
      stamp(rec, i);
      t->append(rec.data());
    }
    t->close();
    return p;
  }();
  return path;
}

void BM_TableAppendExclusive(benchmark::State& state) {
  const std::string path = benchDir() + "/append.dbf";
  for (auto _ : state) {
    // The table is created anew for each pass, and creating and closing it are timed with the
    // appends.
    auto t = Table::create(path, ledgerFields());
    auto rec = sampleRecord(*t);
    for (uint32_t i = 1; i <= kRows; ++i) {
      stamp(rec, i);
      t->append(rec.data());
    }
    t->close();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

void BM_PlainWriteSameBytes(benchmark::State& state) {
  const std::string path = benchDir() + "/plain.dbf";
  uint16_t reclen;
  std::vector<uint8_t> rec;
  {
    // The table is opened just to obtain a record and its length. The block ends its life before
    // the same path is opened as a plain file.
    auto t = Table::create(path, ledgerFields());
    rec = sampleRecord(*t);
    reclen = t->recordLength();
  }
  // Rounded down, so a batch never splits a record.
  const uint32_t perChunk = static_cast<uint32_t>(kChunk / reclen);
  std::vector<uint8_t> buf(static_cast<size_t>(perChunk) * reclen);
  for (auto _ : state) {
    auto f = platform::File::open(path, OpenMode::Create).file;
    uint64_t pos = 0;
    // The header has no step because the inner loop advances i with every record it copies.
    for (uint32_t i = 1; i <= kRows;) {
      // The last batch is shorter: after 644 full batches of 1551 records, 1156 remain.
      const uint32_t n = std::min(perChunk, kRows - i + 1);
      for (uint32_t k = 0; k < n; ++k, ++i) {
        stamp(rec, i);
        std::memcpy(buf.data() + static_cast<size_t>(k) * reclen, rec.data(), reclen);
      }
      // Writing starts at offset 0 and covers the records alone; no table header is written.
      f->writeAt(pos, buf.data(), static_cast<size_t>(n) * reclen);
      pos += static_cast<uint64_t>(n) * reclen;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

void BM_TableScanExclusive(benchmark::State& state) {
  auto t = Table::open(readTable(), OpenMode::Exclusive);
  std::vector<uint8_t> rec(t->recordLength());
  for (auto _ : state) {
    const uint32_t n = t->recordCount();
    // Record numbers start at 1, so the last one equals the record count.
    for (uint32_t i = 1; i <= n; ++i) t->read(i, rec.data());
    benchmark::DoNotOptimize(rec.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

void BM_PlainReadSameBytes(benchmark::State& state) {
  // The table is opened to learn the record length and where the records begin, then released
  // before the file is opened directly.
  auto t = Table::open(readTable(), OpenMode::SharedReadOnly);
  const uint16_t reclen = t->recordLength();
  const uint64_t start = t->headerLength();
  t.reset();
  auto f = platform::File::open(readTable(), OpenMode::SharedReadOnly).file;
  const uint32_t perChunk = static_cast<uint32_t>(kChunk / reclen);
  std::vector<uint8_t> buf(static_cast<size_t>(perChunk) * reclen), rec(reclen);
  for (auto _ : state) {
    for (uint32_t i = 1; i <= kRows; i += perChunk) {
      const uint32_t n = std::min(perChunk, kRows - i + 1);
      // Record 1 lies right after the header, hence i - 1: the second batch starts with record
      // 1552, at start + 1551 * 169.
      f->readAt(start + static_cast<uint64_t>(i - 1) * reclen, buf.data(), static_cast<size_t>(n) * reclen);
      // Each record is still copied out on its own, to match the copy into the caller's buffer
      // that a table read delivers.
      for (uint32_t k = 0; k < n; ++k) std::memcpy(rec.data(), buf.data() + static_cast<size_t>(k) * reclen, reclen);
      benchmark::DoNotOptimize(rec.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

constexpr uint32_t kRandomReads = 200'000;

std::vector<uint32_t> randomRecnos() {
  // The fixed seed gives both random-read benchmarks the same record numbers in the same sequence,
  // so their times can be compared directly.
  std::mt19937 gen(42);
  std::uniform_int_distribution<uint32_t> dist(1, kRows);
  std::vector<uint32_t> v(kRandomReads);
  // The distribution includes both ends, 1 and kRows, so every number drawn is an existing record.
  for (auto& x : v) x = dist(gen);
  return v;
}

void BM_TableRandomReadExclusive(benchmark::State& state) {
  auto t = Table::open(readTable(), OpenMode::Exclusive);
  std::vector<uint8_t> rec(t->recordLength());
  const auto recnos = randomRecnos();
  for (auto _ : state) {
    for (uint32_t r : recnos) t->read(r, rec.data());
    benchmark::DoNotOptimize(rec.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRandomReads);
}

void BM_PlainRandomReadSameBytes(benchmark::State& state) {
  auto t = Table::open(readTable(), OpenMode::SharedReadOnly);
  const uint16_t reclen = t->recordLength();
  const uint64_t start = t->headerLength();
  t.reset();
  auto f = platform::File::open(readTable(), OpenMode::SharedReadOnly).file;
  std::vector<uint8_t> rec(reclen);
  const auto recnos = randomRecnos();
  for (auto _ : state) {
    // One positioned read per record, without batching, since consecutive numbers are unrelated.
    for (uint32_t r : recnos) f->readAt(start + static_cast<uint64_t>(r - 1) * reclen, rec.data(), reclen);
    benchmark::DoNotOptimize(rec.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRandomReads);
}

constexpr uint32_t kSharedRows = 100'000;

void BM_TableAppendShared(benchmark::State& state) {
  const std::string path = benchDir() + "/shared.dbf";
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass starts with an empty table, created and closed, then reopened in shared mode; all
    // of this happens while the timer is paused.
    Table::create(path, ledgerFields())->close();
    auto t = Table::open(path, OpenMode::Shared);
    t->setLockLayout(xbase::LockLayout::Indexed);
    auto rec = sampleRecord(*t);
    state.ResumeTiming();
    for (uint32_t i = 1; i <= kSharedRows; ++i) {
      stamp(rec, i);
      const uint32_t recno = t->append(rec.data());
      // The lock on the new row is released before the next append, so locks do not pile up over
      // the run.
      t->unlockRecord(recno);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSharedRows);
}

// Rates are based on elapsed time, not processor time, so waiting for the disk counts as well.
// Benchmarks run in the order registered here.
BENCHMARK(BM_TableAppendExclusive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainWriteSameBytes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TableScanExclusive)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PlainReadSameBytes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_TableRandomReadExclusive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainRandomReadSameBytes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TableAppendShared)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
