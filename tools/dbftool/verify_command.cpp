/*
 * Registers the `verify` subcommand, runs the checks in a fixed order and prints what they find.
 * The chart and the journal are loaded once and serve both families; the monthly family is checked
 * first and its account rows are then kept for comparison with the daily one. Every step appends
 * to the same Findings object, which is sorted only for printing. The exit code is 0 without
 * findings, 1 with some and 2 when an exception stops the run.
 */
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "balance_text.h"
#include "commands.h"
#include "platform/console.h"
#include "platform/oem.h"
#include "tables/console_text.h"
#include "verify_checks.h"

namespace dbftool {

namespace {

using namespace verify;

// Table text is code page 1251. A UTF-8 terminal gets UTF-8, another
// terminal the console's code page 866, files and pipes the bytes as they are.
std::string (*consoleForm())(const std::string&) {
  if (!platform::stdoutIsTerminal()) return [](const std::string& s) { return s; };
  if (tables::utf8Locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")))
    return [](const std::string& s) { return ansiToUtf8(s); };
  return [](const std::string& s) { return platform::ansiToOem(s); };
}

struct Totals {
  size_t rows = 0, operations = 0;
};

// Runs every check; throws BankError when a table cannot be read.
Totals runChecks(const std::string& dir, Findings& findings) {
  Totals totals;
  // Not const, because loadFamily can add accounts met only in the ledger. The account indexes in
  // the journal and in both families refer to this one chart, so every step must share it.
  Chart chart = Chart::load(dir);
  const int start = periodStart(dir);
  const Journal journal = loadJournal(dir, chart, findings);
  totals.operations = journal.count;

  Family monthly = loadFamily(dir, true, chart, findings);
  totals.rows += monthly.rowCount;
  checkRows(monthly, chart, start, ledgerEndDate(monthly), findings);
  checkJournal(monthly, chart, journal, findings);
  checkGroups(monthly, chart, journal, findings);
  checkTotals(monthly, chart, findings);
  totals.rows += checkLinks(dir, monthly, chart, journal, findings);
  // Only the monthly rows stay for the daily family's sums.
  monthly.analytic = {};
  // checkLinks looks ledger rows up through rowIds, so these may go only after its monthly run
  // above.
  monthly.rowIds = {};

  const Family daily = loadFamily(dir, false, chart, findings);
  totals.rows += daily.rowCount;
  checkRows(daily, chart, start, 0, findings);
  checkDailySums(monthly, daily, chart, findings);
  totals.rows += checkLinks(dir, daily, chart, journal, findings);
  return totals;
}

}  // namespace

void addVerifyCommand(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("verify", "Check a databank's ledger against its journal and against itself");
  auto dir = std::make_shared<std::string>();
  cmd->add_option("DIR", *dir, "The databank directory")->required();
  cmd->callback([dir, &exitCode] {
    // Findings gathered before an exception are not printed: a partial list could be mistaken for
    // a full result.
    Findings findings;
    Totals totals;
    try {
      totals = runChecks(*dir, findings);
    } catch (const std::exception& e) {
      std::cerr << "dbftool verify: " << e.what() << "\n";
      exitCode = 2;
      return;
    }
    const auto form = consoleForm();
    std::cout.sync_with_stdio(false);
    for (const Finding& f : findings.sorted()) std::cout << form(findingLine(f)) << "\n";
    std::cout << (findings.size() == 0 ? std::string("no findings") : std::to_string(findings.size()) +
                                                                          (findings.size() == 1 ? " finding" : " findings"))
              << " in " << totals.rows << " ledger rows and " << totals.operations << " operations\n";
    std::cout.flush();
    exitCode = findings.size() == 0 ? 0 : 1;
  });
}

}  // namespace dbftool
