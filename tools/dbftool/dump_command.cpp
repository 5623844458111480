/*
 * Prints a table's records to standard output through a shared, read-only open. A failed open sets
 * exit code 2 and names the cause on standard error.
 */
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "xbase/dbf/dump.h"
#include "xbase/dbf/table.h"

namespace dbftool {

void addDumpCommand(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("dump", "Print every record of a table, deleted ones included");
  auto file = std::make_shared<std::string>();
  cmd->add_option("FILE", *file, "The .dbf file")->required();
  cmd->callback([file, &exitCode] {
    platform::OpenStatus status = platform::OpenStatus::Ok;
    auto table = xbase::Table::open(*file, platform::OpenMode::SharedReadOnly, &status);
    if (!table) {
      std::cerr << "dbftool dump: cannot open " << *file << ": "
                << (status == platform::OpenStatus::NotFound ? "no such file" : "the file is in use or not accessible")
                << "\n";
      exitCode = 2;
      return;
    }
    std::cout.sync_with_stdio(false);
    xbase::writeDump(*table, std::cout);
    std::cout.flush();
    // Tested after the flush, so output that could not be written, for example to a full disk,
    // gives exit code 1.
    exitCode = std::cout ? 0 : 1;
  });
}

}  // namespace dbftool
