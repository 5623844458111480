#pragma once
// A writable copy of the peer-made small databank, run contexts over it
// (start-up done, console captured), and a snapshot of the ten ledger tables
// that leaves out record identifiers but keeps every link between rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/startup.h"
#include "tables/rt.h"
#include "xbase/cdx/cdx_driver.h"
#include "xbase/core/date.h"
#include "xbase/work_area.h"

namespace ledger_test {

class LedgerBank {
 public:
  explicit LedgerBank(const std::string& fixture = "peer-bank-small") {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("ledger_bank_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
    std::filesystem::copy(std::filesystem::path(FIXTURES_DIR) / fixture, path_,
                          std::filesystem::copy_options::recursive);
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }
  ~LedgerBank() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  LedgerBank(const LedgerBank&) = delete;
  LedgerBank& operator=(const LedgerBank&) = delete;

  std::string dir() const { return path_.string() + "/"; }
  std::filesystem::path at(const std::string& relative) const { return path_ / relative; }

  // A run context after start-up over this databank.
  std::unique_ptr<tables::Rt> context() const {
    auto rt = std::make_unique<tables::Rt>();
    if (!rt->engine.indexDriver()) rt->engine.setIndexDriver(std::make_unique<xbase::CdxIndexDriver>());
    rt->console.captureToString();
    EXPECT_EQ(app::INIVELT(*rt, dir()), app::kStartupReady);
    return rt;
  }

 private:
  std::filesystem::path path_;
};

inline std::string fieldText(xbase::WorkArea& a, int i) {
  const xbase::Value v = a.fieldGet(i);
  char buf[64];
  switch (v.kind()) {
    case 'C': return v.text();
    case 'N': std::snprintf(buf, sizeof buf, "%.2f", v.number() == 0 ? 0.0 : v.number()); return buf;
    case 'D': return xbase::dtos(v.date());
    case 'L': return v.logical() ? "T" : "F";
    default: return "";
  }
}

// Every visible row of the ten ledger tables as text, sorted per table.
// Identifier fields are replaced by the row they point at, so two ledgers
// with the same content and different identifiers compare equal.
inline std::map<std::string, std::vector<std::string>> snapshot(tables::Rt& rt) {
  std::map<std::string, std::vector<std::string>> out;
  std::map<std::string, std::string> rowById;  // ID -> readable identity of that row
  auto describe = [&](const std::string& alias, const std::vector<std::string>& skip) {
    xbase::WorkArea& a = rt.engine.select(alias);
    a.setOrder(0);
    std::vector<std::pair<std::string, std::string>> rows;
    for (a.goTop(); !a.eof(); a.skip(1)) {
      std::string line, id;
      for (int i = 1; i <= a.fieldCount(); ++i) {
        const std::string name = a.field(i - 1).name;
        std::string value = fieldText(a, i);
        if (name == "ID") {
          id = value;
          continue;
        }
        if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
        if (name == "PARENT_ID") value = "<" + rowById[value] + ">";
        line += name + "=" + value + "|";
      }
      rows.emplace_back(id, line);
    }
    for (const auto& [id, line] : rows) {
      if (!id.empty()) rowById[id] = alias + ":" + line;
      out[alias].push_back(line);
    }
    std::sort(out[alias].begin(), out[alias].end());
  };
  for (const char* family : {"M", "S"}) {
    const std::string f(family);
    describe(f + "Ledger", {});
    describe(f + "LedgerA", {});
    describe(f + "LedgerK", {});
    describe(f + "LedgerKA", {});
    describe(f + "LedgerM", {});
  }
  return out;
}

}  // namespace ledger_test
