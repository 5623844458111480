// Runs that stop before their end: killed with no clean-up at the N-th
// write of a ledger file or at a named step, stopped by a signal, or ended
// by a full disk or a damaged source table. Right after, every ledger table
// is one the application can open (its structure is sound); the next plain
// run repairs what was left and leaves the books of an uninterrupted full
// rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include "common/child_process.h"
#include "common/scoped_env.h"
#include "common/wine.h"
#include "gen/change_set.h"
#include "rebuild_test.h"
#include "xbase/cdx/record_check.h"
#include "xbase/core/codepage.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLedgerTables[] = {"mledger", "mledgerk", "mledgera", "mledgerka", "mledgerm",
                                         "sledger", "sledgerk", "sledgera", "sledgerka", "sledgerm"};
// What a kill with no clean-up leaves as the exit code.
constexpr int kKilled = 137;
constexpr int kEngineError = 2;
constexpr int kInterrupted = 4;

struct Mode {
  const char* name;
  bool full;    // a full rebuild is the run stopped; otherwise an incremental one
  bool shared;  // another process holds a ledger table open all along
};

std::string recoveryLine() { return std::string(OEM("Восстановление после прерванного расчета банка данных")); }

// A bank ready for the run to stop: for an incremental run, rebuilt in full
// once and then changed as the application changes it.
void prepare(const std::string& dir, const Mode& mode, uint64_t seed, uint64_t operations = 1200) {
  gen::generateBank(dir, smallBank(seed, operations));
  if (mode.full) return;
  const RunResult first = runRebuild({bankArg(dir), "1"}, 120s);
  ASSERT_EQ(first.exitCode, 1) << first.err;
  // Changes in the last month: from the period's first month on, a plain
  // run rebuilds in full.
  gen::applyChangeSet(dir, seed + 1, true);
}

// Every ledger table as the application would open it: the table's header
// consistent with its file, every tag of its index present and well formed.
void expectLedgerUsable(const std::string& dir) {
  for (const char* table : kLedgerTables) {
    xbase::CdxCheckOptions options;
    options.scope = xbase::CdxCheckScope::Structure;
    options.requireTags = true;
    const xbase::CdxTableVerdict v =
        xbase::cdxCheckTable(dir + "/" + table + ".dbf", dir + "/" + table + ".cdx", options);
    EXPECT_TRUE(v.ok()) << joinLines(xbase::cdxVerdictLines(v, table));
  }
}

// Holds one ledger table open shared for the life of the object, as a user
// looking at a ledger report does.
struct SharedHolder {
  std::unique_ptr<testing_support::ChildProcess> holder;
  SharedHolder(const std::string& dir, bool on) {
    if (!on) return;
    holder = std::make_unique<testing_support::ChildProcess>(tableHolderProgram());
    EXPECT_EQ(holder->ask("shared " + dir + "/sledgerk.dbf"), "1");
  }
  ~SharedHolder() { release(); }
  void release() {
    if (!holder) return;
    holder->ask("close");
    holder->finish();
    holder.reset();
  }
};

// The run after an interrupted one repairs and leaves the modelled books.
// An index that a kill left damaged on a shared ledger is built again from
// its table, which takes the table for a moment: while `holder` keeps it
// open, the run stops naming it, and the run after the holder closed it
// repairs.
void expectRepairedByNextRun(const std::string& dir, bool sayRepair = true, SharedHolder* holder = nullptr) {
  RunResult next = runRebuild({bankArg(dir)}, 120s);
  if (holder && next.exitCode == kEngineError &&
      next.err.find("another program has the table open; close it there and run again") != std::string::npos) {
    holder->release();
    next = runRebuild({bankArg(dir)}, 120s);
  }
  ASSERT_EQ(next.exitCode, 1) << next.err;
  if (sayRepair) {
    EXPECT_NE(next.out.find(recoveryLine()), std::string::npos) << next.out;
    // The run log keeps it too, on the repairing run's last line.
    const std::string log = readFile(dir + "/ini/rebuild.log");
    const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_NE(last.find(" exit 1 after "), std::string::npos) << last;
    EXPECT_NE(last.find(": repair of an interrupted run, full rebuild from "), std::string::npos) << last;
  }
  expectLedgerAsModelled(dir);
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_NE(e.path().filename().string().rfind("~rb_", 0), 0u) << e.path() << " was left behind";
  }
}

// The journal of a run killed while it put its changes in place.
bool puttingChangesInPlace(const std::string& dir) {
  return readFile(dir + "/ini/rebuild.jnl").find("state patching") != std::string::npos;
}

const Mode kModes[] = {{"FullExclusive", true, false},
                       {"IncrementalExclusive", false, false},
                       {"FullShared", true, true},
                       {"IncrementalShared", false, true}};

class KilledRun : public ::testing::TestWithParam<Mode> {};

// The N-th write of a ledger file, N walked over the whole run in widening
// steps until a run ends on its own.
TEST_P(KilledRun, AtAnyWriteTheLedgerStaysUsableAndTheNextRunRepairs) {
  if (!programBuilt()) return;
  const Mode mode = GetParam();
  TempDir tmp;
  const std::string base = tmp.sub("base");
  prepare(base, mode, 71);
  bool endedOnItsOwn = false;
  // Under Wine every process start costs a good part of a second: there the
  // walk takes fewer, wider steps over the same run.
  const bool wine = testing_support::runningUnderWine();
  for (long n = 1; !endedOnItsOwn && n < 1'000'000; n = wine ? n * 3 : n < 8 ? n + 1 : n * 3 / 2) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    const std::string dir = tmp.sub("run" + std::to_string(n));
    copyTree(base, dir);
    SharedHolder holder(dir, mode.shared);
    RunResult r;
    {
      testing_support::ScopedEnv fault("LEDGER_REBUILD_FAULT", "abort-after-write:" + std::to_string(n));
      r = runRebuild(mode.full ? std::vector<std::string>{bankArg(dir), "1"} : std::vector<std::string>{bankArg(dir)},
                     120s);
    }
    if (r.exitCode == 1) {
      endedOnItsOwn = true;
      continue;
    }
    ASSERT_EQ(r.exitCode, kKilled) << r.err;
    // Only a kill amid putting the changes in place, each table in one step
    // under the application's locks, can leave a table part old and part
    // new; the journal then lists the patches, and the next run finishes
    // the step before anything else.
    if (!puttingChangesInPlace(dir)) expectLedgerUsable(dir);
    expectRepairedByNextRun(dir, true, &holder);
    if (HasFailure()) return;
  }
  EXPECT_TRUE(endedOnItsOwn);
}

// The named steps: after the erasure, during the posting, as the index files
// are written out, amid putting the new files in place, and after the
// journal closed but before the marker's reset.
TEST_P(KilledRun, AtEachNamedStepTheNextRunRepairs) {
  if (!programBuilt()) return;
  const Mode mode = GetParam();
  if (testing_support::runningUnderWine() && (mode.shared || !mode.full))
    GTEST_SKIP() << "under Wine the named steps are walked for a full exclusive run only, for time";
  TempDir tmp;
  const std::string base = tmp.sub("base");
  // Enough operations that even an incremental run passes its first dot.
  prepare(base, mode, 72, 3000);
  struct Step {
    const char* fault;
    bool repairs;  // the journal still says the run did not finish
  };
  for (const Step step : {Step{"after-erasure", true}, Step{"posting", true}, Step{"write-back", true},
                          Step{"swap", true}, Step{"patch", true}, Step{"patch:3", true},
                          Step{"before-marker-reset", false}}) {
    // A full rebuild of a ledger held exclusively puts new files in place;
    // every other run puts patches in place.
    const bool newFiles = mode.full && !mode.shared;
    const std::string name = step.fault;
    if (name == "swap" && !newFiles) continue;
    if (name.rfind("patch", 0) == 0 && newFiles) continue;
    SCOPED_TRACE(step.fault);
    const std::string dir = tmp.sub(std::string("step-") + step.fault);
    copyTree(base, dir);
    SharedHolder holder(dir, mode.shared);
    RunResult r;
    {
      testing_support::ScopedEnv fault("LEDGER_REBUILD_FAULT", std::string("abort-at:") + step.fault);
      r = runRebuild(mode.full ? std::vector<std::string>{bankArg(dir), "1"} : std::vector<std::string>{bankArg(dir)},
                     120s);
    }
    ASSERT_EQ(r.exitCode, kKilled) << r.err;
    if (!puttingChangesInPlace(dir)) expectLedgerUsable(dir);
    expectRepairedByNextRun(dir, step.repairs, &holder);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledRun, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

#ifndef _WIN32
constexpr bool kPosix = true;
#else
constexpr bool kPosix = false;
#endif

// A larger bank, so that the posting lasts while the test stops the run
// (under Wine a run is several times slower: a smaller one does).
std::string preparedLargerBank(TempDir& tmp) {
  const std::string dir = tmp.sub("bank");
  gen::generateBank(dir, smallBank(73, testing_support::runningUnderWine() ? 6000 : 20000));
  return dir;
}

// How one case stops a run from outside: a POSIX signal, or on Windows a
// console control event; a kill (SIGKILL, TerminateProcess) gives no safe
// point.
struct Stop {
  const char* name;
  bool killed;
  std::string after;  // console text it waits for
  std::function<bool(testing_support::ChildProcess&)> send;
};

// Each stop, on a fresh copy of one bank: a stop at a safe point ends the
// run with its own exit code and one line saying so, a kill anywhere with
// the kill's code; either way the ledger stays usable and the next plain run
// repairs.
void expectEachStopRepaired(const std::vector<Stop>& stops) {
  TempDir tmp;
  const std::string base = preparedLargerBank(tmp);
  const std::string posting(OEM("Расчет оборотов "));
  int round = 0;
  size_t stopped = 0;
  for (const Stop& stop : stops) {
    SCOPED_TRACE(std::string(stop.name) + ", round " + std::to_string(round));
    const std::string dir = tmp.sub("run" + std::to_string(round++));
    copyTree(base, dir);
    testing_support::ChildProcess run(rebuildProgram(), {bankArg(dir), "1"});
    ASSERT_TRUE(run.readUntil(stop.after));
    // Once the posting has begun, a few dots more.
    if (stop.after == posting) {
      ASSERT_TRUE(run.readUntil(posting + "..."));
    }
    ASSERT_TRUE(stop.send(run));
    const std::string out = run.readAll();
    const int code = run.finish();
    if (code == 1) continue;  // the run ended before the stop came
    ++stopped;
    if (stop.killed) {
      EXPECT_EQ(code, kKilled);
    } else {
      EXPECT_EQ(code, kInterrupted);
      EXPECT_NE(out.find(std::string(OEM("Расчет банка данных прерван"))), std::string::npos) << out;
    }
    expectLedgerUsable(dir);
    expectRepairedByNextRun(dir);
  }
  EXPECT_GT(stopped, 0u) << "every run ended before its stop came: the bank is too small to stop a run in";
}

auto killOutright() {
  return [](testing_support::ChildProcess& p) { return p.signal(9); };
}

// Ctrl+C, termination and hang-up stop the run at its next safe point; a
// kill from outside at some moment of the run leaves nothing the next run
// cannot repair.
TEST(StoppedRun, SignalsStopAtASafePointAndKillsAnywhere) {
  if (!programBuilt()) return;
  if (!kPosix) GTEST_SKIP() << "signals are POSIX; the Windows console's events have a test of their own";
#ifndef _WIN32
  auto send = [](int sig) { return [sig](testing_support::ChildProcess& p) { return p.signal(sig); }; };
  expectEachStopRepaired({{"SIGINT", false, OEM("Расчет оборотов ").str(), send(SIGINT)},
                          {"SIGTERM", false, OEM("Расчет остатков ").str(), send(SIGTERM)},
                          {"SIGHUP", false, OEM("Расчет оборотов ").str(), send(SIGHUP)},
                          {"SIGKILL", true, OEM("Удаление записей").str(), killOutright()},
                          {"SIGKILL", true, OEM("Расчет оборотов ").str(), killOutright()},
                          {"SIGKILL", true, OEM("Расчет итого ").str(), killOutright()}});
#endif
}

// Windows: Ctrl+Break and closing the console window stop the run at its
// next safe point (closing waits for it, within the few seconds the system
// allows); TerminateProcess at some moment of the run leaves nothing the
// next run cannot repair.
TEST(StoppedRun, ConsoleEventsStopAtASafePointAndTerminationAnywhere) {
  if (!programBuilt()) return;
  if (kPosix) GTEST_SKIP() << "console control events are Windows'; POSIX signals have a test of their own";
  constexpr unsigned kCtrlBreak = 1, kCtrlClose = 2;  // CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT
  auto send = [](unsigned event) { return [event](testing_support::ChildProcess& p) { return p.consoleEvent(event); }; };
  expectEachStopRepaired({{"Ctrl+Break", false, OEM("Расчет оборотов ").str(), send(kCtrlBreak)},
                          {"closing the console", false, OEM("Расчет остатков ").str(), send(kCtrlClose)},
                          {"TerminateProcess", true, OEM("Удаление записей").str(), killOutright()},
                          {"TerminateProcess", true, OEM("Расчет оборотов ").str(), killOutright()},
                          {"TerminateProcess", true, OEM("Расчет итого ").str(), killOutright()}});
}

// A run stuck where it meets no safe point (the fault hook stalls it in the
// posting) still stops on a request from outside, once or twice over: the
// watchdog ends it with the stop's own exit code and line, and the next
// run repairs.
TEST(StoppedRun, AStuckRunStopsAllTheSame) {
  if (!programBuilt()) return;
#ifdef _WIN32
  constexpr unsigned kCtrlBreak = 1;  // CTRL_BREAK_EVENT
  auto request = [](testing_support::ChildProcess& p) { return p.consoleEvent(kCtrlBreak); };
#else
  auto request = [](testing_support::ChildProcess& p) { return p.signal(SIGTERM); };
#endif
  TempDir tmp;
  const std::string base = tmp.sub("bank");
  gen::generateBank(base, smallBank(77, 1200));
  for (int requests : {1, 2}) {
    SCOPED_TRACE(std::to_string(requests) + " requests");
    const std::string dir = tmp.sub("run" + std::to_string(requests));
    copyTree(base, dir);
    std::string out;
    int code = 0;
    {
      testing_support::ScopedEnv fault("LEDGER_REBUILD_FAULT", "stall-at:posting");
      testing_support::ChildProcess run(rebuildProgram(), {bankArg(dir), "1"});
      ASSERT_TRUE(run.readUntil("stalled at posting"));
      for (int i = 0; i < requests; ++i) ASSERT_TRUE(request(run));
      out = run.readAll();
      code = run.finish();
    }
    EXPECT_EQ(code, kInterrupted);
    EXPECT_NE(out.find(std::string(OEM("Расчет банка данных прерван"))), std::string::npos) << out;
    expectLedgerUsable(dir);
    expectRepairedByNextRun(dir);
  }
}

// A disk that fills up halfway: an error naming the file, never a success;
// once there is room again, the next run repairs.
TEST(StoppedRun, AFullDiskIsAnErrorAndTheNextRunRepairs) {
  if (!programBuilt()) return;
  if (!kPosix) GTEST_SKIP() << "the file-size limit that stands in for a full disk is POSIX";
#ifndef _WIN32
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::generateBank(dir, smallBank(74, 1200));
  RunResult r;
  {
    // Every file the rebuild writes may grow to this much and no more: the
    // write past it fails as a write to a full disk does.
    struct Limit {
      rlimit old{};
      explicit Limit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit tight = old;
        tight.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &tight);
      }
      ~Limit() { setrlimit(RLIMIT_FSIZE, &old); }
    } limit(96 * 1024);
    r = runRebuild({bankArg(dir), "1"}, 120s);
  }
  EXPECT_EQ(r.exitCode, kEngineError);
  EXPECT_NE(r.err.find("ledger"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  expectLedgerUsable(dir);
  expectRepairedByNextRun(dir);
#endif
}

// A run that needs more memory than it may have (an address-space limit
// stands in for a machine out of memory) stops with an error naming what it
// was doing, never a crash; given room, the next run repairs.
TEST(StoppedRun, ARunOutOfMemoryStopsNamingItsStep) {
  if (!programBuilt()) return;
  if (!kPosix) GTEST_SKIP() << "the address-space limit that stands in for a full memory is POSIX";
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::generateBank(dir, smallBank(79, 6000));
  const RunResult r = testing_support::runCaptured(
      "/bin/sh", {"-c", "ulimit -v 48000 && exec \"$0\" \"$1\" 1", rebuildProgram(), bankArg(dir)}, 120s);
  EXPECT_EQ(r.exitCode, kEngineError) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
  expectLedgerUsable(dir);
  expectRepairedByNextRun(dir);
}

// A source index found damaged halfway through the journal stops the run
// with an error naming it; mended, the next run repairs.
TEST(StoppedRun, ADamagedSourceIndexFoundHalfwayAndMended) {
  if (!programBuilt()) return;
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::generateBank(dir, smallBank(75, 6000));
  const std::string index = dir + "/main.cdx";
  const std::string sound = readFile(index);
  std::string damaged = sound;
  // A page in the second half of the file: one of the journal order's
  // leaves, which the walk reaches once it is under way.
  const size_t page = (damaged.size() * 3 / 4) / 512 * 512;
  for (size_t i = page; i < page + 512 && i < damaged.size(); ++i) damaged[i] = '\xFF';
  writeFile(index, damaged);
  const RunResult r = runRebuild({bankArg(dir), "1"}, 120s);
  EXPECT_EQ(r.exitCode, kEngineError);
  EXPECT_NE(r.err.find("main.cdx"), std::string::npos) << r.err;
  expectLedgerUsable(dir);
  writeFile(index, sound);
  expectRepairedByNextRun(dir);
}

}  // namespace
}  // namespace e2e
