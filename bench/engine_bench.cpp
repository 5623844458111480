// Work-area throughput: walking a table, with hidden deleted rows and a
// filter, field reads, and changes under record locks, exclusive and shared.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "xbase/dbf/table.h"
#include "xbase/engine.h"

namespace {

constexpr int kRows = 20000;

struct Bank {
  Bank() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("engine_bench_" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    // This engine lives only inside the constructor, so its exclusive use of the table is over
    // before a benchmark opens it.
    xbase::Engine e;
    e.settings().defaultDirectory = dir.string() + "/";
    e.createTable("rows", {{"CODE", 'C', 16, 0}, {"AMOUNT", 'N', 15, 2}, {"DAY", 'D', 8, 0}});
    e.use("rows", "", xbase::Mode::Exclusive);
    xbase::WorkArea& wa = e.current();
    for (int i = 0; i < kRows; ++i) {
      wa.append();
      wa.fieldPut(1, xbase::Value("C" + std::to_string(i % 97)));
      wa.fieldPut(2, xbase::Value(i * 0.5));
      // Rows 0, 10, 20 and so on are marked deleted, 2000 of the 20,000.
      if (i % 10 == 0) wa.deleteRecord();
    }
  }
  ~Bank() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};

Bank& bank() {
  // Built by the first open() and destroyed at program end, which removes the directory.
  static Bank b;
  return b;
}

// The returned area belongs to e, so the engine must outlive the reference.
xbase::WorkArea& open(xbase::Engine& e, xbase::Mode mode) {
  e.settings().defaultDirectory = bank().dir.string() + "/";
  e.use("rows", "", mode);
  return e.current();
}

void BM_Walk(benchmark::State& state) {
  xbase::Engine e;
  xbase::WorkArea& wa = open(e, state.range(0) ? xbase::Mode::Shared : xbase::Mode::Exclusive);
  if (state.range(1)) wa.setFilter("AMOUNT > 100 .AND. CODE = \"C1\"");
  double sum = 0;
  for (auto _ : state) {
    for (wa.goTop(); !wa.eof(); wa.skip()) sum += wa.fieldGet(2).number();
  }
  benchmark::DoNotOptimize(sum);
  // The rate counts every row of the table for each walk, including those the filter or the
  // deleted mark passes over.
  state.SetItemsProcessed(state.iterations() * kRows);
}
// Args: shared, filter.
BENCHMARK(BM_Walk)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

void BM_LockedUpdate(benchmark::State& state) {
  xbase::Engine e;
  xbase::WorkArea& wa = open(e, state.range(0) ? xbase::Mode::Shared : xbase::Mode::Exclusive);
  uint32_t r = 0;
  for (auto _ : state) {
    // Records are visited in turn and wrap around: r = 19999 gives record 20000, r = 20000 gives
    // record 1 again.
    wa.goTo(r % kRows + 1);
    ++r;
    if (!wa.rlock()) state.SkipWithError("lock refused");
    // This changes AMOUNT in the table all benchmarks share. BM_Walk is registered earlier and so
    // runs on the original amounts.
    wa.fieldPut(2, xbase::Value(static_cast<double>(r)));
    wa.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockedUpdate)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
