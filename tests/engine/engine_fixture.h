#pragma once
// A fresh directory as the engine's default directory, and a small table of
// people to work on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "xbase/dbf/table.h"
#include "xbase/engine.h"

namespace engine_test {

// The shared temp folder, its path given with the final separator the
// engine's directory settings take.
class TempDir : public testing_support::TempDir {
 public:
  std::string path() const { return dir(); }
};

inline std::vector<xbase::FieldSpec> peopleFields() {
  return {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}};
}

// The text of a C field without its trailing blanks.
inline std::string trimmed(const xbase::Value& v) {
  std::string s = v.text();
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() { engine.settings().defaultDirectory = dir.path(); }

  // Creates people.dbf with the given names (AMOUNT = 1, 2, 3, ...) and
  // leaves it open in the current work area under the alias PEOPLE.
  xbase::WorkArea& makePeople(const std::vector<std::string>& names, xbase::Mode mode = xbase::Mode::Exclusive) {
    engine.createTable("people", peopleFields());
    EXPECT_EQ(engine.use("people", "People", xbase::Mode::Exclusive), xbase::OpenStatus::Ok);
    xbase::WorkArea& wa = engine.current();
    int n = 0;
    for (const auto& name : names) {
      EXPECT_TRUE(wa.append());
      wa.fieldPut("NAME", xbase::Value(name));
      wa.fieldPut(2, xbase::Value(++n));
    }
    if (mode != xbase::Mode::Exclusive) {
      wa.close();
      EXPECT_EQ(engine.use("people", "People", mode), xbase::OpenStatus::Ok);
    }
    return engine.current();
  }

  // Names of the visible rows from the top, in the current order.
  static std::vector<std::string> walk(xbase::WorkArea& wa) {
    std::vector<std::string> out;
    for (wa.goTop(); !wa.eof(); wa.skip()) out.push_back(trimmed(wa.fieldGet("NAME")));
    return out;
  }

  TempDir dir;
  xbase::Engine engine;
};

}  // namespace engine_test
