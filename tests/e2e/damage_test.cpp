// Copies of a generated databank, each with one source, settings or ledger
// file damaged: bits flipped, two entries of an index leaf swapped, an
// index key changed so that its row no longer has it, the file cut short,
// a page overwritten. On each, a full and an incremental rebuild and
// dbftool verify, balance and check end within a time limit with one of
// their documented exit codes, and where that is an error, with a line
// naming the damaged file. The cases come from a fixed seed and are spread
// over shards, so that ctest runs them side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/cdx_damage.h"
#include "common/wine.h"
#include "gen/change_set.h"
#include "rebuild_test.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Far beyond what any of these runs takes on so small a bank: a run still
// going then would go round for ever.
constexpr std::chrono::seconds kLimit{60};
constexpr std::chrono::seconds kWineLimit{180};
constexpr uint64_t kSeed = 20270105;
constexpr int kShards = 12;
constexpr int kCasesPerShard = 25;
// Under Wine every program start is slow: a few shards of a few cases.
constexpr int kWineShards = 3;
constexpr int kWineCasesPerShard = 4;

constexpr const char* kTables[] = {
    "main",    "plan_sch", "plan0",    "analit0",   "sch_seg",  "dim_anl",   "glob_var", "ini/global_v",
    "mledger", "mledgera", "mledgerk", "mledgerka", "mledgerm", "sledger",   "sledgera", "sledgerk",
    "sledgerka", "sledgerm"};

enum class Kind { BitFlips, LeafEntriesSwapped, KeyChanged, Truncated, PageOverwritten };

const char* kindName(Kind k) {
  switch (k) {
    case Kind::BitFlips: return "bits flipped";
    case Kind::LeafEntriesSwapped: return "leaf entries swapped";
    case Kind::KeyChanged: return "key changed";
    case Kind::Truncated: return "truncated";
    case Kind::PageOverwritten: return "page overwritten";
  }
  return "?";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A small bank rebuilt in full, then changed as the application changes
// it, so that a plain run is an incremental rebuild. Made once per test
// program (ctest runs each shard as a program of its own).
const std::string& preparedBank() {
  static TempDir tmp;
  static const std::string dir = [] {
    const std::string d = tmp.sub("bank");
    gen::generateBank(d, smallBank(91, 500));
    const RunResult r = runRebuild({bankArg(d), "1"}, kLimit);
    if (r.exitCode != 1) throw std::runtime_error("the prepared bank did not rebuild: " + r.err);
    gen::applyChangeSet(d, 92);
    return d;
  }();
  return dir;
}

// One damaged file, and what was done to it.
struct Damage {
  std::string file;  // relative to the bank
  std::string what;
};

// Applies case `n`'s damage to the bank in `dir`.
Damage damage(const std::string& dir, uint64_t n) {
  std::mt19937_64 rng(kSeed + n);
  auto pick = [&](uint64_t bound) { return bound == 0 ? 0 : rng() % bound; };
  const std::string table = kTables[pick(std::size(kTables))];
  auto kind = static_cast<Kind>(pick(5));
  const bool index = kind == Kind::LeafEntriesSwapped || kind == Kind::KeyChanged || pick(2) == 0;
  Damage d{table + (index ? ".cdx" : ".dbf"), ""};
  const std::string path = (fs::path(dir) / d.file).string();
  std::string bytes = readFile(path);
  std::ostringstream what;
  if (kind == Kind::LeafEntriesSwapped || kind == Kind::KeyChanged) {
    const auto leaves = testing_support::cdxLeaves(path);
    bool done = false;
    for (int attempt = 0; attempt < 8 && !done && !leaves.empty(); ++attempt) {
      const testing_support::CdxLeaf& leaf = leaves[pick(leaves.size())];
      const size_t at = pick(64);
      done = kind == Kind::LeafEntriesSwapped ? testing_support::swapLeafEntries(bytes, leaf, at)
                                               : testing_support::copyNeighbourKey(bytes, leaf, at);
      if (done) what << "tag " << leaf.tag << ", leaf at " << leaf.offset << ", entry " << at;
    }
    // A tag whose leaves hold one key each has nothing to swap.
    if (!done) kind = Kind::BitFlips;
  }
  const uint64_t pages = std::max<uint64_t>(1, bytes.size() / 512);
  const uint64_t page = pick(pages) * 512;
  switch (kind) {
    case Kind::BitFlips: {
      const uint64_t flips = 1 + pick(4);
      what << flips << " in the page at " << page << ":";
      for (uint64_t i = 0; i < flips; ++i) {
        const uint64_t at = std::min<uint64_t>(page + pick(512), bytes.size() - 1);
        const auto bit = static_cast<int>(pick(8));
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
        what << " byte " << at << " bit " << bit;
      }
      break;
    }
    case Kind::Truncated: {
      const uint64_t size = pick(2) == 0 ? page : pick(bytes.size());
      bytes.resize(size);
      what << "to " << size << " bytes";
      break;
    }
    case Kind::PageOverwritten: {
      const int fill = static_cast<int>(pick(3));  // zeros, 0xFF, random bytes
      for (uint64_t i = page; i < page + 512 && i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(fill == 0 ? 0 : fill == 1 ? 0xFF : pick(256));
      what << "the page at " << page << (fill == 0 ? " with zeros" : fill == 1 ? " with FF" : " with random bytes");
      break;
    }
    default: break;
  }
  writeFile(path, bytes);
  d.what = std::string(kindName(kind)) + ": " + what.str();
  return d;
}

int lineCount(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// How often each program ended with each code, printed per shard.
using Tally = std::map<std::string, std::map<int, int>>;

// A program's end: within the limit, with one of `codes`; an error (code
// 2) with one line that names the damaged file.
void expectEnded(const char* what, const RunResult& r, const std::set<int>& codes, const Damage& d,
                 std::chrono::seconds limit, Tally& tally) {
  SCOPED_TRACE(what);
  ++tally[what][r.timedOut ? -1 : r.exitCode];
  ASSERT_FALSE(r.timedOut) << "still running after " << limit.count() << " s";
  EXPECT_TRUE(codes.count(seenExitCode(r.exitCode))) << "exit code " << r.exitCode << "\n" << r.err;
  if (seenExitCode(r.exitCode) != 2) return;
  EXPECT_EQ(lineCount(r.err), 1) << r.err;
  const std::string stem = lower(fs::path(d.file).stem().string());
  EXPECT_NE(lower(r.err).find(stem), std::string::npos) << r.err;
}

class DamagedBank : public ::testing::TestWithParam<int> {};

TEST_P(DamagedBank, EveryRunEndsWithADocumentedCodeNamingTheFile) {
  if (!programBuilt()) return;
  const bool wine = testing_support::runningUnderWine();
  const int shard = GetParam();
  if (wine && shard >= kWineShards) GTEST_SKIP() << "under Wine only the first shards run, for time";
  const int cases = wine ? kWineCasesPerShard : kCasesPerShard;
  const std::chrono::seconds limit = wine ? kWineLimit : kLimit;
  const std::string& bank = preparedBank();
  Tally tally;
  struct PrintTally {
    Tally& tally;
    ~PrintTally() {
      for (const auto& [program, codes] : tally) {
        std::cout << program << ":";
        for (const auto& [code, times] : codes) std::cout << " exit " << code << " x" << times;
        std::cout << "\n";
      }
    }
  } printTally{tally};
  for (int c = 0; c < cases; ++c) {
    const uint64_t n = static_cast<uint64_t>(shard) * kCasesPerShard + static_cast<uint64_t>(c);
    TempDir tmp;
    const std::string damaged = tmp.sub("damaged"), full = tmp.sub("full");
    copyTree(bank, damaged);
    const Damage d = damage(damaged, n);
    SCOPED_TRACE("case " + std::to_string(n) + ", " + d.file + " " + d.what);
    copyTree(damaged, full);

    // dbftool reads the damaged bank as it is; the incremental rebuild
    // runs on it afterwards.
    expectEnded("dbftool verify", testing_support::runCaptured(dbftoolProgram(), {"verify", damaged}, limit),
                {0, 1, 2}, d, limit, tally);
    expectEnded("dbftool balance", testing_support::runCaptured(dbftoolProgram(), {"balance", damaged}, limit),
                {0, 2}, d, limit, tally);
    const RunResult check = testing_support::runCaptured(dbftoolProgram(), {"check", damaged}, limit);
    expectEnded("dbftool check", check, {0, 1}, d, limit, tally);
    // Its failures are lines of the damaged file's own index.
    if (check.exitCode == 1) {
      const std::string stem = lower(fs::path(d.file).stem().string()) + ".cdx";
      std::istringstream lines(check.out);
      bool named = false;
      for (std::string line; std::getline(lines, line);)
        if (line.find(" FAIL ") != std::string::npos) {
          EXPECT_NE(lower(line).find(stem), std::string::npos) << line;
          named = true;
        }
      EXPECT_TRUE(named) << check.out;
    }
    // 301: the period start was damaged away.
    expectEnded("full rebuild", runRebuild({bankArg(full), "1"}, limit), {1, 2, seenExitCode(301)}, d, limit, tally);
    expectEnded("incremental rebuild", runRebuild({bankArg(damaged)}, limit), {1, 2, seenExitCode(301)}, d, limit, tally);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, DamagedBank, ::testing::Range(0, kShards));

}  // namespace
}  // namespace e2e
