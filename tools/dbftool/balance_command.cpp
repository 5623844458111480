/*
 * Registers the `balance` subcommand and carries it out from raw option texts to delivered bytes.
 * The texts are checked and turned into a `BalanceRequest`, the ledger is read into a
 * `TrialBalance`, and that is rendered as text or CSV for a file or standard output. Faults travel
 * as exceptions up to the callback, which prints them on standard error and sets the exit code.
 */
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "balance_format.h"
#include "balance_ledger.h"
#include "balance_text.h"
#include "commands.h"
#include "platform/console.h"

namespace dbftool {

namespace {

// Values stay as typed, so an empty string means the option was not given and the messages can
// quote the user's own text.
struct BalanceArgs {
  std::string dir, from, to, depth, account, format = "text", output;
  bool analytics = false;
};

// Every fault of the arguments is one line and exit code 2.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

BalanceRequest toRequest(const BalanceArgs& a) {
  BalanceRequest r;
  r.dir = a.dir;
  // The tuples hold pointers, so one loop checks both options and writes through to the matching
  // field of `r`.
  for (auto [text, target, option] : {std::tuple{&a.from, &r.from, "--from"}, std::tuple{&a.to, &r.to, "--to"}}) {
    if (text->empty()) continue;
    *target = parseMonth(*text);
    if (!*target) throw ArgumentError(std::string(option) + " " + *text + ": not a month YYYY-MM");
  }
  // Equal ends are allowed and select a single month.
  if (r.from && r.to && *r.from > *r.to) throw ArgumentError("--from " + a.from + " lies after --to " + a.to);
  if (!a.depth.empty()) {
    // The length and digit tests come before `std::stoi`, so it can neither throw nor overflow.
    // "007" passes as 7, while "0" is refused.
    const bool digits = a.depth.size() <= 3 && a.depth.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(a.depth) < 1) throw ArgumentError("--depth " + a.depth + ": not a level of 1 or more");
    r.depth = std::stoi(a.depth);
  }
  if (a.format != "text" && a.format != "csv") throw ArgumentError("--format " + a.format + ": not text or csv");
  r.accountPrefix = argumentToAnsi(a.account);
  r.analytics = a.analytics;
  return r;
}

// Writes to the file, or to standard output when none is named.
void deliver(const std::string& bytes, const std::string& file) {
  if (file.empty()) {
    platform::consoleWrite(bytes);
    return;
  }
  // Binary mode keeps the line ends as rendered; text mode on Windows would turn the CSV's "\r\n"
  // into "\r\r\n".
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // A failed open, write or final flush each leaves the stream in a failed state, so one check
  // after closing covers all three.
  if (!out) throw BalanceError(file + ": cannot be written");
}

void runBalance(const BalanceArgs& a) {
  const BalanceRequest request = toRequest(a);
  const TrialBalance balance = readTrialBalance(request);
  // This must be tested first, since an empty ledger leaves the months used below unset. Both
  // notices go to the console even with --output, leave that file untouched and end with exit code
  // 0.
  if (balance.ledgerEmpty) {
    platform::consoleWrite("The monthly ledger of " + a.dir + " is empty.\n");
    return;
  }
  if (balance.periodEmpty) {
    platform::consoleWrite("The monthly ledger has no rows from " + monthText(balance.from) + " to " +
                           monthText(balance.to) + " (it holds " + monthText(balance.firstMonth) + " to " +
                           monthText(balance.lastMonth) + ").\n");
    return;
  }
  if (a.format == "csv") {
    deliver(renderBalanceCsv(balance), a.output);
    return;
  }
  // Only the text form depends on the destination; the CSV is already UTF-8 and goes out
  // unchanged.
  const bool toConsole = a.output.empty() && platform::stdoutIsTerminal();
  deliver(encodeText(renderBalanceText(balance), textEncoding(toConsole)), a.output);
}

}  // namespace

// `exitCode` is captured by reference and must outlive the parsing of `app`. The argument values
// are shared with the callback, because the options write to them after this function has
// returned.
void addBalanceCommand(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("balance", "Print the trial balance of a databank from its monthly ledger");
  auto a = std::make_shared<BalanceArgs>();
  cmd->add_option("DIR", a->dir, "The databank directory")->required();
  cmd->add_option("--from", a->from, "First month shown, YYYY-MM (default: the ledger's first)");
  cmd->add_option("--to", a->to, "Last month shown, YYYY-MM (default: the ledger's last)");
  cmd->add_option("--depth", a->depth, "Deepest account level shown, 1 or more (default: all)");
  cmd->add_option("--account", a->account, "Only accounts whose code begins with this (no totals then)");
  cmd->add_flag("--analytics", a->analytics, "Each analytic account's codes under it");
  cmd->add_option("--format", a->format, "text (default) or csv");
  cmd->add_option("--output", a->output, "Write to this file instead of standard output");
  cmd->callback([a, &exitCode] {
    try {
      runBalance(*a);
      exitCode = 0;
    } catch (const ArgumentError& e) {
      std::cerr << "dbftool balance: " << e.what() << "\n";
      exitCode = 2;
    } catch (const BalanceError& e) {
      std::cerr << "dbftool balance: " << e.what() << "\n";
      exitCode = 2;
    } catch (const std::exception& e) {
      // A table that cannot be read in some other way (the engine's errors
      // name the file).
      std::cerr << "dbftool balance: " << e.what() << "\n";
      exitCode = 2;
    }
  });
}

}  // namespace dbftool
