#pragma once
// A scratch databank directory for one test, and a run context pointing at it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

#include "tables/rt.h"
#include "xbase/cdx/cdx_driver.h"
#include "xbase/core/value.h"

namespace xbase {
// Readable values in test failure messages.
inline void PrintTo(const Value& v, std::ostream* os) {
  switch (v.kind()) {
    case 'U': *os << "NIL"; break;
    case 'C': *os << '"' << v.text() << '"'; break;
    case 'N': *os << v.number(); break;
    case 'D': *os << "date(" << v.date().jdn << ")"; break;
    case 'L': *os << (v.logical() ? ".T." : ".F."); break;
    case 'A': {
      *os << "{";
      for (std::size_t i = 0; i < v.items().size(); ++i) {
        if (i) *os << ", ";
        PrintTo(v.items()[i], os);
      }
      *os << "}";
      break;
    }
    default: *os << "callback";
  }
}
}  // namespace xbase

namespace settings_test {

class TempBank {
 public:
  TempBank() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("ledger_settings_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempBank() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempBank(const TempBank&) = delete;
  TempBank& operator=(const TempBank&) = delete;

  // The directory with its final separator.
  std::string dir() const { return path_.string() + "/"; }
  std::filesystem::path at(const std::string& relative) const { return path_ / relative; }
  bool exists(const std::string& relative) const { return std::filesystem::exists(at(relative)); }

  void write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(at(relative).parent_path());
    std::ofstream(at(relative), std::ios::binary) << bytes;
  }
  // Throws when the file cannot be read (missing, or held exclusively).
  std::string read(const std::string& relative) const {
    std::ifstream in(at(relative), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + at(relative).string());
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) throw std::runtime_error("cannot read " + at(relative).string());
    return bytes;
  }
  // Copies a peer-made fixture folder here, writable.
  void copyFixture(const std::string& folder) const {
    std::filesystem::copy(std::filesystem::path(FIXTURES_DIR) / folder, path_,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
  }

  // A run context with V9_DBF_PATH here, the engine's default directory here,
  // and the console captured.
  std::unique_ptr<tables::Rt> context() const {
    auto rt = std::make_unique<tables::Rt>();
    rt->engine.settings().defaultDirectory = dir();
    rt->setVar("V9_DBF_PATH", xbase::Value(dir()));
    rt->setVar("CURR_MAIN", xbase::Value(2));
    rt->console.captureToString();
    if (!rt->engine.indexDriver()) rt->engine.setIndexDriver(std::make_unique<xbase::CdxIndexDriver>());
    return rt;
  }

 private:
  std::filesystem::path path_;
};

inline xbase::Value list(xbase::List items) { return xbase::Value::list(std::move(items)); }

// Lists compared by their items (Value's own == compares list identity).
inline bool sameValue(const xbase::Value& a, const xbase::Value& b) {
  if (!a.isList() || !b.isList()) return a == b;
  if (a.items().size() != b.items().size()) return false;
  for (std::size_t i = 0; i < a.items().size(); ++i)
    if (!sameValue(a.items()[i], b.items()[i])) return false;
  return true;
}

}  // namespace settings_test
