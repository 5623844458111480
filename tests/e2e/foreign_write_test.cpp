// Another program writes a ledger row while a rebuild on a shared ledger is
// about to put its changes in place: the rebuild writes nothing of that
// table over it, stops with an error naming the table and leaves its journal
// saying running; the next plain run rebuilds in full, which recomputes the
// ledger and so drops the foreign row, as every full rebuild does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/child_process.h"
#include "common/scoped_env.h"
#include "gen/change_set.h"
#include "rebuild_test.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;

constexpr int kEngineError = 2;

struct ForeignCase {
  const char* name;
  const char* command;  // to the application's helper (app/app_helper.cpp)
  const char* table;
};

class ForeignWrite : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignWrite, TheRebuildStopsWithoutOverwritingItAndTheNextRunRebuildsInFull) {
  if (!programBuilt()) return;
  const ForeignCase c = GetParam();
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  // Books to change: rebuilt once, then changed as the application changes
  // the journal, so that the run has changes to put in place.
  gen::generateBank(dir, smallBank(91));
  const RunResult first = runRebuild({bankArg(dir), "1"}, 120s);
  ASSERT_EQ(first.exitCode, 1) << first.err;
  gen::applyChangeSet(dir, 92);
  const std::string markerBefore = readFile(dir + "/ini/mindataoper.inc");

  // A user keeps a ledger table open, so the rebuild works shared.
  ChildProcess holder(tableHolderProgram());
  ASSERT_EQ(holder.ask("shared " + dir + "/sledgerk.dbf"), "1");
  ChildProcess app(std::string(TEST_HELPERS_DIR) + "/" + E2E_APP_NAME, {dir});

  std::filesystem::create_directories(tmp.sub("sync"));
  const std::string go = tmp.sub("sync") + "/go";
  int code = 0;
  std::string tableWritten;
  {
    testing_support::ScopedEnv pause("LEDGER_REBUILD_FAULT", "wait-at:patch:" + go);
    ChildProcess run(rebuildProgram(), {bankArg(dir)});
    // However the test goes on, the run goes on before the test waits for
    // its end.
    struct LetGo {
      std::string path;
      ~LetGo() { std::ofstream(path).put('\n'); }
    } letGo{go};
    ASSERT_TRUE(run.readUntil("wait-at patch")) << "the run never reached its patch step";
    ASSERT_TRUE(std::filesystem::exists(go + ".reached"));
    ASSERT_EQ(app.ask(std::string(c.command) + " " + c.table), "1");
    tableWritten = readFile(dir + "/" + c.table + ".dbf");
    std::ofstream(go).put('\n');
    run.readAll();
    code = run.finish();
  }
  EXPECT_EQ(code, kEngineError);
  EXPECT_EQ(readFile(dir + "/" + c.table + ".dbf"), tableWritten) << "the foreign row was written over";
  const std::string log = readFile(dir + "/ini/rebuild.log");
  const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  EXPECT_NE(last.find(std::string(c.table) + ".dbf: another program changed this ledger table"), std::string::npos)
      << last;
  EXPECT_NE(readFile(dir + "/ini/rebuild.jnl").find("state running"), std::string::npos)
      << "the patches are never put in place after that";
  EXPECT_EQ(readFile(dir + "/ini/mindataoper.inc"), markerBefore) << "the marker is reset by a finished run only";

  const RunResult next = runRebuild({bankArg(dir)}, 120s);
  ASSERT_EQ(next.exitCode, 1) << next.err;
  EXPECT_EQ(next.out.find("wait-at"), std::string::npos);
  expectLedgerAsModelled(dir);
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().rfind("~rb_", 0), 0u) << e.path() << " was left behind";
  EXPECT_EQ(holder.ask("close"), "1");
}

INSTANTIATE_TEST_SUITE_P(Rows, ForeignWrite,
                         testing::Values(ForeignCase{"appended", "append-row", "mledger"},
                                         ForeignCase{"rewritten", "rewrite-row", "sledger"}),
                         [](const testing::TestParamInfo<ForeignCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace e2e
