// Index key evaluation over a buffer of records, next to copying the same
// bytes: how much the expression costs on top of touching the record.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/expr/expression.h"

namespace {

// A ledger-shaped record (delete flag, ID C22, SCHET C16, DATE D8, amounts)
// walked over a buffer, the way a table scan presents records.
class ScanEnv : public xbase::ExprEnv {
 public:
  static constexpr int kRecords = 4096;
  // The delete flag and five fields, 85 bytes in all. The field offsets are 1, 23, 39, 47 and 66.
  static constexpr uint32_t kRecLen = 1 + 22 + 16 + 8 + 19 + 19;

  ScanEnv() {
    const char* names[] = {"ID", "SCHET", "DATE", "DT", "KT"};
    const char types[] = {'C', 'C', 'D', 'N', 'N'};
    const uint16_t lens[] = {22, 16, 8, 19, 19};
    // Offset 0 holds the delete flag, so the first field starts at 1.
    uint32_t off = 1;
    for (int i = 0; i < 5; ++i) {
      fields_.push_back({names[i], types[i], lens[i], static_cast<uint8_t>(types[i] == 'N' ? 2 : 0), off});
      off += lens[i];
    }
    // Everything starts as blanks. Only SCHET and DATE are filled below, so ID, DT and KT stay
    // blank in each record.
    data_.assign(static_cast<std::size_t>(kRecords) * kRecLen, ' ');
    for (int r = 0; r < kRecords; ++r) {
      char* rec = reinterpret_cast<char*>(data_.data()) + static_cast<std::size_t>(r) * kRecLen;
      // Four bytes, 60 to 89 and two letters. The lower-case letters give UPPER real work to do.
      std::string schet = std::to_string(60 + r % 30) + "\xEA\xE0";  // digits and lower-case Cyrillic
      std::memcpy(rec + 23, schet.data(), schet.size());
      // Record 13, for example, gets month 1 + 1 and day 1 + 13, so 20240214 at offset 39.
      std::string d = xbase::dtos(xbase::makeDate(2024, 1 + r % 12, 1 + r % 28));
      std::memcpy(rec + 39, d.data(), 8);
    }
  }
  // Must be called before a record is read, as recordBuffer() returns null until then. r counts
  // from 0 and has to stay below kRecords; the record number is r + 1.
  void select(int r) { current_ = data_.data() + static_cast<std::size_t>(r) * kRecLen; recno_ = static_cast<uint32_t>(r + 1); }
  const std::vector<uint8_t>& data() const { return data_; }

  std::string_view tableName() const override { return "bench.dbf"; }
  int fieldIndex(std::string_view name) const override {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (xbase::equalsNoCase(fields_[i].name, name)) return static_cast<int>(i);
    // -1 tells the caller that no field has this name; field() does not check its index, so -1
    // must not be passed on to it.
    return -1;
  }
  const xbase::FieldDesc& field(int i) const override { return fields_[static_cast<std::size_t>(i)]; }
  const uint8_t* recordBuffer() const override { return current_; }
  uint32_t recno() const override { return recno_; }
  std::string memoText(int) const override { return {}; }
  // The expressions here use fields of this one table, so other work areas and memory variables
  // are reported as absent.
  xbase::ExprEnv* other(std::string_view) const override { return nullptr; }
  const xbase::Value* memvar(std::string_view) const override { return nullptr; }
  // A fixed date keeps results independent of the day of the run.
  xbase::Date today() const override { return xbase::makeDate(2024, 1, 1); }

 private:
  std::vector<xbase::FieldDesc> fields_;
  std::vector<uint8_t> data_;
  const uint8_t* current_ = nullptr;
  uint32_t recno_ = 0;
};

void BM_KeyUpperSchetDtosDate(benchmark::State& state) {
  ScanEnv env;
  env.select(0);
  // Compiled once, outside the loop, so evaluation is measured alone; BM_Compile measures the
  // other part.
  auto key = xbase::Expression::compile("UPPER(SCHET)+DTOS(DATE)", env);
  // One string takes every result, so its storage can be reused from record to record.
  std::string out;
  for (auto _ : state) {
    for (int r = 0; r < ScanEnv::kRecords; ++r) {
      env.select(r);
      key.evalText(out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * ScanEnv::kRecords);
}
BENCHMARK(BM_KeyUpperSchetDtosDate);

// The floor: copying the 24 key bytes (SCHET and DATE are adjacent) per record.
void BM_MemcpyKeyBytes(benchmark::State& state) {
  ScanEnv env;
  char out[24];
  for (auto _ : state) {
    for (int r = 0; r < ScanEnv::kRecords; ++r) {
      // SCHET starts at 23 and is 16 bytes long, DATE follows at 39 with 8, so one copy covers
      // both.
      std::memcpy(out, env.data().data() + static_cast<std::size_t>(r) * ScanEnv::kRecLen + 23, 24);
      benchmark::DoNotOptimize(out);
      // The same 24 bytes are overwritten each time; the barrier makes the compiler carry out
      // every copy.
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * ScanEnv::kRecords);
}
BENCHMARK(BM_MemcpyKeyBytes);

void BM_FilterLevelAndAmounts(benchmark::State& state) {
  ScanEnv env;
  env.select(0);
  // SCHET is filled in every record while DT and KT are blank, so the first test cannot settle the
  // condition and the sum matters too.
  auto cond = xbase::Expression::compile("!EMPTY(SCHET).AND.!EMPTY(FIELD->DT+FIELD->KT)", env);
  long hits = 0;
  for (auto _ : state) {
    for (int r = 0; r < ScanEnv::kRecords; ++r) {
      env.select(r);
      // Adding up the results gives them a use, so the evaluations cannot be dropped.
      hits += cond.evalLogical();
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * ScanEnv::kRecords);
}
BENCHMARK(BM_FilterLevelAndAmounts);

void BM_Compile(benchmark::State& state) {
  ScanEnv env;
  env.select(0);
  for (auto _ : state) {
    // Parsing happens anew in each iteration, and the reported time is that of one compilation.
    auto e = xbase::Expression::compile("UPPER(SCHET)+DTOS(DATE)", env);
    benchmark::DoNotOptimize(&e);
  }
}
BENCHMARK(BM_Compile);

}  // namespace

BENCHMARK_MAIN();
