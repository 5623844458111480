// The per-record costs of the table access layer: a record identifier, and
// an append with its identifier, a GATHER of the other fields and the unlock,
// on a table opened exclusively and on one opened shared.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "tables/util.h"
#include "xbase/core/date.h"
#include "xbase/dbf/table.h"

namespace {

namespace fs = std::filesystem;
using xbase::Value;

struct BenchDir {
  fs::path path = fs::temp_directory_path() / ("tables_bench_" + std::to_string(std::random_device{}()));
  BenchDir() { fs::create_directories(path); }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void BM_Xguid(benchmark::State& state) {
  tables::Rt rt;
  for (auto _ : state) benchmark::DoNotOptimize(tables::XGUID(rt));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Xguid);

// ADDREC (with ROWID), GATHER of the ledger-like fields, unlock; per row.
void appendRows(benchmark::State& state, bool exclusive) {
  BenchDir dir;
  tables::Rt rt;
  rt.engine.settings().defaultDirectory = dir.path.string() + "/";
  rt.engine.createTable("rows", {{"ROWID", 'C', 22, 0}, {"SCHET", 'C', 16, 0}, {"DATE", 'D', 8, 0},
                                 {"DT", 'N', 19, 2},    {"KT", 'N', 19, 2}});
  tables::NETUSE(rt, "Rows", "rows", exclusive);
  const Value values = Value::list({Value(), Value("62.01"), Value(xbase::makeDate(2024, 3, 15)), Value(100.25),
                                    Value(0.0)});
  for (auto _ : state) {
    tables::ADDREC(rt);
    tables::GATHER(rt, values);
    rt.engine.current().unlock();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AppendExclusive(benchmark::State& state) { appendRows(state, true); }
void BM_AppendShared(benchmark::State& state) { appendRows(state, false); }
BENCHMARK(BM_AppendExclusive)->Iterations(200000);
BENCHMARK(BM_AppendShared)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
