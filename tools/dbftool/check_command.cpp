/*
 * Checks index files against their tables and prints a verdict for each tag. The callback turns
 * the path into table and index pairs, checks each pair and sets the exit code: 0 when all pass, 1
 * when a check fails, 2 when there is nothing to check.
 */
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "xbase/cdx/record_check.h"

namespace dbftool {

namespace {

// One line per tag: "<index> <TAG> OK" or "<index> <TAG> FAIL <reason>";
// a fault of the whole file gives "<index> FAIL <reason>".
bool report(const xbase::CdxTableVerdict& v, const std::string& shownIndex) {
  if (!v.failure.empty()) std::cout << shownIndex << " FAIL " << v.failure << "\n";
  if (v.tags.empty() && v.failure.empty()) std::cout << shownIndex << " OK\n";
  for (const auto& t : v.tags) {
    std::cout << shownIndex << " " << t.tag;
    if (t.ok()) {
      std::cout << " OK\n";
    } else {
      std::cout << " FAIL " << t.failure;
      if (t.moreProblems) std::cout << " (and " << t.moreProblems << " more problems)";
      std::cout << "\n";
    }
  }
  return v.ok();
}

}  // namespace

void addCheckCommand(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("check", "Check every index tag against its table: structure and each record's key");
  auto target = std::make_shared<std::string>();
  cmd->add_option("PATH", *target, "A directory (searched with its subdirectories), a .dbf or a .cdx")->required();
  // The callback runs during parsing, after this function has returned: the shared pointer keeps
  // the path alive, while exitCode is held by reference and must outlive the parse.
  cmd->callback([target, &exitCode] {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::pair<std::string, std::string>> pairs;
    const bool isDir = fs::is_directory(*target, ec);
    if (isDir) {
      pairs = xbase::cdxIndexedTables(*target);
    } else if (fs::exists(*target, ec)) {
      auto pair = xbase::cdxIndexedTableOf(*target);
      // An empty table name means no pair was found; the empty list is reported below.
      if (!pair.first.empty()) pairs.push_back(pair);
    } else {
      std::cerr << "dbftool check: " << *target << ": no such file or directory\n";
      exitCode = 2;
      return;
    }
    if (pairs.empty()) {
      std::cerr << "dbftool check: " << *target << ": no table with an index file of its own name\n";
      exitCode = 2;
      return;
    }
    bool allOk = true;
    for (const auto& [table, index] : pairs) {
      // Relative paths tell apart equal file names in different subdirectories.
      const fs::path shown = isDir ? fs::path(index).lexically_relative(*target) : fs::path(index).filename();
      // report stands before allOk so that && cannot skip it; later pairs are still checked and
      // printed after a failure.
      allOk = report(xbase::cdxCheckTable(table, index), shown.generic_string()) && allOk;
    }
    std::cout.flush();
    exitCode = allOk ? 0 : 1;
  });
}

}  // namespace dbftool
