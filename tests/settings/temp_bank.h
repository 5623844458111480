#pragma once
// A scratch databank directory for one test, and a run context pointing at it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "common/temp_dir.h"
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
  // The directory with its final separator.
  std::string dir() const { return tmp_.dir(); }
  std::filesystem::path at(const std::string& relative) const { return std::filesystem::path(tmp_.path()) / relative; }
  bool exists(const std::string& relative) const { return std::filesystem::exists(at(relative)); }

  void write(const std::string& relative, const std::string& bytes) const { tmp_.write(relative, bytes); }
  std::string read(const std::string& relative) const { return tmp_.read(relative); }
  // Copies a peer-made fixture folder here, writable.
  void copyFixture(const std::string& folder) const { tmp_.copyFrom(std::filesystem::path(FIXTURES_DIR) / folder); }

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
  testing_support::TempDir tmp_;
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
