#pragma once
// Each dbftool subcommand registers itself on the application; the callback
// it installs runs the command and stores the process exit code.
#include <CLI/CLI.hpp>

namespace dbftool {

void addDumpCommand(CLI::App& app, int& exitCode);
void addGenCommand(CLI::App& app, int& exitCode);
void addCheckCommand(CLI::App& app, int& exitCode);
void addVerifyCommand(CLI::App& app, int& exitCode);
void addBalanceCommand(CLI::App& app, int& exitCode);

}  // namespace dbftool
