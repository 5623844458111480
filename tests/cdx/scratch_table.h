#pragma once
// An engine working in a fresh scratch folder, with one new table "t.dbf"
// of the given fields, reopened exclusively as alias T in the current area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdx_test_support.h"
#include "xbase/dbf/table.h"
#include "xbase/engine.h"
#include "xbase/work_area.h"

namespace cdxtest {

inline xbase::EngineSettings settingsIn(const ScratchDir& dir) {
  xbase::EngineSettings settings;
  settings.defaultDirectory = dir.path().string() + "/";
  return settings;
}

struct ScratchTable {
  ScratchDir dir;
  xbase::Engine engine{settingsIn(dir)};

  explicit ScratchTable(const std::vector<xbase::FieldSpec>& fields) {
    engine.createTable("t.dbf", fields);
    engine.closeAll();
    reopen();
  }
  // Opens t.dbf exclusively again; true when that worked.
  bool reopen() { return engine.use("t.dbf", "T", xbase::Mode::Exclusive) == xbase::OpenStatus::Ok; }
  xbase::WorkArea& area() { return engine.current(); }
};

}  // namespace cdxtest
