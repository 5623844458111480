// Puts patches in place as a run does, for the tests that kill it on the way
// (LEDGER_REBUILD_FAULT):
//   ledger_patch_runner DIR PATCH TARGET [PATCH TARGET ...]
// records the patches in DIR's rebuild.jnl (state patching), puts them in
// place, ends the run and removes them, then prints "done".
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "ledger/run_journal.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    std::fputs("usage: ledger_patch_runner DIR PATCH TARGET [PATCH TARGET ...]\n", stderr);
    return 2;
  }
  try {
    const std::string dir = argv[1];
    auto journal = ledger::RunJournal::acquire(dir, dir + "rebuild.jnl");
    if (!journal) return 3;
    std::vector<ledger::RunJournal::Replacement> patches;
    for (int i = 2; i + 1 < argc; i += 2) patches.push_back({argv[i], argv[i + 1]});
    journal->patching(patches);
    journal->putPatchesInPlace();
    journal->finish();
    journal->removePatches();
    std::puts("done");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
