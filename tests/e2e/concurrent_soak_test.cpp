// Soak: the application keeps changing the journal while the rebuild runs
// again and again; a final plain run then leaves the books of a full
// rebuild, with every index sound. Long, so it is disabled in the suite and
// run by its label (ctest -L soak, the test e2e_soak).
#include <iostream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "rebuild_test.h"
#include "xbase/core/codepage.h"

namespace e2e {
namespace {

using testing_support::ChildProcess;

constexpr int kRuns = 100;

TEST(ConcurrentChangesSoak, DISABLED_HundredRunsUnderConstantChanges) {
  if (!programBuilt()) return;
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::BankOptions o;
  o.operations = 3000;
  o.accounts = 80;
  o.months = 6;
  o.analyticShare = 0.3;
  o.seed = 900;
  gen::generateBank(dir, o);
  ASSERT_EQ(runRebuild({bankArg(dir)}).exitCode, 1);

  ChildProcess app(std::string(TEST_HELPERS_DIR) + "/" + E2E_APP_NAME, {dir});
  const std::string moments[] = {OEM("Начало расчета").str(), OEM("Расчет оборотов .").str(),
                                 OEM("Расчет остатков").str(), OEM("Расчет итого").str()};
  uint64_t changeSeed = 9000;
  int failures = 0;
  for (int run = 1; run <= kRuns; ++run) {
    std::vector<std::string> args{bankArg(dir)};
    if (run % 10 == 0) args.push_back("1");
    ChildProcess rebuild(rebuildProgram(), args);
    // One change set at each stage the run passes; a run that does nothing
    // (no marker) gives no stage but its first line's absence.
    for (const std::string& moment : moments) {
      if (!rebuild.readUntil(moment)) break;
      const std::string answer = app.ask("change " + std::to_string(++changeSeed));
      EXPECT_EQ(answer.substr(0, 1), "1") << answer;
    }
    const std::string out = rebuild.readAll();
    const int code = rebuild.finish();
    if (code != 1) ++failures;
    EXPECT_EQ(code, 1) << "run " << run << ":\n" << out;
  }
  EXPECT_EQ(app.finish(), 0);

  const RunResult final = runRebuild({bankArg(dir)});
  ASSERT_EQ(final.exitCode, 1) << final.err;
  expectLedgerAsModelled(dir);
  std::cout << "soak: " << kRuns << " runs under changes, " << changeSeed - 9000 << " change sets, " << failures
            << " failed runs\n";
}

}  // namespace
}  // namespace e2e
