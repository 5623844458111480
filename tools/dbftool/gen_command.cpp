/*
 * Registers the gen subcommand, which either builds a databank or changes an existing one.
 * Registration only binds options to a shared argument block; the work happens later, when parsing
 * the command line fires the callback, which picks the mode and prints the counts it gets back.
 * Failures leave the callback as exceptions for whoever started the parse.
 */
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "gen/bank_generator.h"
#include "gen/change_set.h"

namespace dbftool {

void addGenCommand(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("gen", "Write a synthetic databank, or apply a random change set to one");
  struct Args {
    std::string dir;
    gen::BankOptions bank;
    bool change = false;
    bool lastMonth = false;
  };
  // The options keep references into this block and are filled after this function has returned,
  // so it lives on the heap and the callback's copy of the pointer keeps it alive.
  auto a = std::make_shared<Args>();
  cmd->add_option("DIR", a->dir, "The databank directory")->required();
  cmd->add_option("--operations", a->bank.operations, "Operations in the journal")->check(CLI::NonNegativeNumber);
  cmd->add_option("--accounts", a->bank.accounts, "Rows of the chart of accounts, groups included")
      ->check(CLI::Range(6, 20000));
  cmd->add_option("--months", a->bank.months, "Months the operations cover")->check(CLI::Range(1, 120));
  cmd->add_option("--analytic-share", a->bank.analyticShare, "Share of posting accounts with analytics")
      ->check(CLI::Range(0.0, 1.0));
  cmd->add_flag("--budget", a->bank.budget, "Label the databank as budget accounting");
  cmd->add_option("--seed", a->bank.seed, "Seed of the random choices");
  cmd->add_flag("--change", a->change, "Apply a random change set to the existing databank DIR");
  cmd->add_flag("--last-month", a->lastMonth, "With --change: change only operations of the latest month");
  cmd->callback([a, &exitCode] {
    // Only the directory, the seed and --last-month reach the change branch; the sizing options
    // are still range-checked but have no effect there.
    if (a->change) {
      const gen::ChangeSummary c = gen::applyChangeSet(a->dir, a->bank.seed, a->lastMonth);
      std::cout << "changed " << a->dir << ": " << c.added << " added, " << c.altered << " altered, " << c.deleted
                << " deleted; marker " << c.marker << "\n";
    } else {
      const gen::BankSummary s = gen::generateBank(a->dir, a->bank);
      std::cout << "generated " << a->dir << ": " << s.groups << " group and " << s.postingAccounts
                << " posting accounts (" << s.analyticAccounts << " with analytics), " << s.operations
                << " operations, " << s.openingRows << " opening and " << s.analyticOpeningRows
                << " analytic opening rows\n";
    }
    exitCode = 0;
  });
}

}  // namespace dbftool
