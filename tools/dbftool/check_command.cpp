#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "xbase/cdx/record_check.h"

namespace dbftool {

namespace {

// One line per tag: "<index> <TAG> OK" or "<index> <TAG> FAIL <part>:
// <reason>"; a fault of the whole file gives "<index> FAIL structure: <reason>".
bool report(const xbase::CdxTableVerdict& v, const std::string& shownIndex) {
  for (const std::string& line : xbase::cdxVerdictLines(v, shownIndex)) std::cout << line << "\n";
  return v.ok();
}

}  // namespace

void addCheckCommand(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("check", "Check every index tag against its table: structure and each record's key");
  auto target = std::make_shared<std::string>();
  cmd->add_option("PATH", *target, "A directory (searched with its subdirectories), a .dbf or a .cdx")->required();
  auto options = std::make_shared<xbase::CdxCheckOptions>();
  // An index beside a table exists to carry its orders.
  options->requireTags = true;
  auto* structure = cmd->add_flag_callback(
      "--structure", [options] { options->scope = xbase::CdxCheckScope::Structure; },
      "Only the structure: table header, tags present with expressions that fit the table, well-formed trees");
  cmd->add_flag_callback(
         "--keys", [options] { options->scope = xbase::CdxCheckScope::Keys; },
         "Only the keys: each record's key in each tag, and no other key")
      ->excludes(structure);
  cmd->callback([target, options, &exitCode] {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::pair<std::string, std::string>> pairs;
    const bool isDir = fs::is_directory(*target, ec);
    if (isDir) {
      pairs = xbase::cdxIndexedTables(*target);
      // The new files of a rebuild that did not finish are not tables of
      // the databank: the next rebuild removes them.
      std::erase_if(pairs, [&](const auto& pair) {
        const std::string name = fs::path(pair.first).filename().string();
        if (name.rfind("~rb_", 0) != 0) return false;
        std::cout << fs::path(pair.second).lexically_relative(*target).generic_string()
                  << " SKIP unfinished new file of an interrupted rebuild\n";
        return true;
      });
    } else if (fs::exists(*target, ec)) {
      auto pair = xbase::cdxIndexedTableOf(*target);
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
      const fs::path shown = isDir ? fs::path(index).lexically_relative(*target) : fs::path(index).filename();
      allOk = report(xbase::cdxCheckTable(table, index, *options), shown.generic_string()) && allOk;
    }
    std::cout.flush();
    exitCode = allOk ? 0 : 1;
  });
}

}  // namespace dbftool
