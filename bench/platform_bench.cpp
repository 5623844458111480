// Costs of the platform calls the table engine makes per record: a record
// lock and unlock, a positioned record write and read, and name resolution;
// and writing and checking a large patch file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "platform/file_patch.h"
#include "platform/fs.h"

namespace {

struct Scratch {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "platform_bench";
  std::string table;
  Scratch() {
    std::filesystem::create_directories(dir / "ini");
    table = (dir / "Main.DBF").string();
    // One MiB of blanks, enough for all offsets BM_RecordWriteRead uses. The temporary stream
    // closes the file at the end of the statement.
    std::ofstream(table, std::ios::binary) << std::string(1 << 20, ' ');
    std::ofstream(dir / "ini" / "global_v.dbf") << "";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_RecordLockUnlock(benchmark::State& state) {
  Scratch s;
  auto f = platform::File::open(s.table, platform::OpenMode::Shared);
  uint64_t n = 0;
  for (auto _ : state) {
    // Cycles through 1000 single-byte positions just below 0x7FFFFFFE, the first being 0x7FFFFFFC.
    // They lie far beyond the end of the file, which byte-range locks allow, so no data is covered
    // by them.
    const uint64_t offset = 0x7FFFFFFE - (++n % 1000 + 1);
    benchmark::DoNotOptimize(f.file->tryLock(offset, 1));
    f.file->unlock(offset, 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordLockUnlock);

void BM_RecordWriteRead(benchmark::State& state) {
  Scratch s;
  auto f = platform::File::open(s.table, platform::OpenMode::Shared);
  const size_t len = static_cast<size_t>(state.range(0));
  std::string rec(len, 'x'), back(len, 0);
  uint64_t n = 0;
  for (auto _ : state) {
    // Offsets run from 0 to 3999 records. With 256-byte records the last one ends at 1,024,000,
    // still inside the file, so writing never extends it.
    const uint64_t offset = (++n % 4000) * len;
    f.file->writeAt(offset, rec.data(), len);
    benchmark::DoNotOptimize(f.file->readAt(offset, back.data(), len));
  }
  state.SetItemsProcessed(state.iterations());
  // Times two, because each iteration writes the record and reads it back.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len * 2));
}
BENCHMARK(BM_RecordWriteRead)->Arg(64)->Arg(256);

// A patch of a 32 MiB file whose every other 4 KiB stretch changed: written
// (with its flush) and read back whole, as a full rebuild of a changed bank
// makes them.
void BM_PatchWriteRead(benchmark::State& state) {
  Scratch s;
  constexpr size_t kSize = 32 << 20, kStretch = 4096;
  const std::string table = (s.dir / "big.dbf").string(), patch = (s.dir / "big.dbf.patch").string();
  std::ofstream(table, std::ios::binary) << std::string(kSize, 'o');
  auto f = platform::File::open(table, platform::OpenMode::Shared).file;
  f->divertWrites(platform::File::open((s.dir / "~rb_big.dbf").string(), platform::OpenMode::Create).file);
  const std::string changed(kStretch, 'n');
  for (size_t at = 0; at < kSize; at += 2 * kStretch) f->writeAt(at, changed.data(), changed.size());
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes += platform::writePatch(*f, patch).bytes;
    benchmark::DoNotOptimize(platform::readPatch(patch));
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PatchWriteRead)->Unit(benchmark::kMillisecond);

void BM_ResolvePath(benchmark::State& state) {
  Scratch s;
  // Both names use a backslash and point at the file Scratch creates as ini/global_v.dbf; with
  // argument 1 the directory and the file name also differ from it in case.
  const std::string name = (s.dir / (state.range(0) ? "INI\\Global_V.DBF" : "ini\\global_v.dbf")).string();
  for (auto _ : state) benchmark::DoNotOptimize(platform::fs::resolvePath(name, true));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "case differs on disk" : "exact name");
}
BENCHMARK(BM_ResolvePath)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
