#pragma once
// Start-up of a run: the public run settings, the table-engine settings, the
// accounting variant from LABELINFO.DAT, the general dictionaries, the chart
// of accounts and the settings table with the period start, the currency and
// the decimals of amounts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/rt.h"

namespace app {

using tables::Rt;

inline constexpr int kStartupReady = 1;
inline constexpr int kStartupNoDirectory = 300;
inline constexpr int kStartupNoPeriodStart = 301;

// `directory` absent: 300 and nothing else is done. Otherwise 1, or 301 when
// the period start CURR_BEG is missing or blank in the settings table.
int INIVELT(Rt& rt, const std::optional<std::string>& directory);

// "@" becomes a blank; the last character is dropped unless it is a
// separator ("\" or "/").
std::string PATHS(Rt& rt, std::string_view directory);

// A table to open: alias and table name (the alias doubles as the name when
// only one is given).
struct BaseEntry {
  BaseEntry(std::string both) : alias(both), table(std::move(both)) {}
  BaseEntry(const char* both) : BaseEntry(std::string(both)) {}
  BaseEntry(std::string a, std::string t) : alias(std::move(a)), table(std::move(t)) {}
  std::string alias;
  std::string table;
};

// Opens the twelve general dictionaries (stopping at the first failure) and
// puts FULLCODE in focus on __PARTNER. Always true.
bool OPENGENERALTABLES(Rt& rt);
// Opens each entry with NETUSE in order; stops at the first failure and
// returns false then.
bool DBOPENBASES(Rt& rt, const std::vector<BaseEntry>& bases);
// Closes the work area of each entry's alias that is open.
void DBCLOSEBASES(Rt& rt, const std::vector<BaseEntry>& bases);

}  // namespace app
