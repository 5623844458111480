// dbftool: inspect and produce table files.
#include <exception>
#include <iostream>

#include "commands.h"

// The callbacks keep a reference to exitCode and fill it while parse runs. Parse errors take their
// code from CLI11, and any other standard exception ends with 1.
int main(int argc, char** argv) {
  CLI::App app{"Table file tool"};
  app.require_subcommand(1);
  int exitCode = 0;
  dbftool::addDumpCommand(app, exitCode);
  dbftool::addGenCommand(app, exitCode);
  dbftool::addCheckCommand(app, exitCode);
  dbftool::addVerifyCommand(app, exitCode);
  dbftool::addBalanceCommand(app, exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const std::exception& e) {
    std::cerr << "dbftool: " << e.what() << "\n";
    return 1;
  }
  return exitCode;
}
