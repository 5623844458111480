#pragma once
// The random updates both processes of the shared-index test make through a
// work area: appends, key changes (some flipping a FOR condition) and delete
// marks, each under its record lock. A refused lock skips the step.
#include <cstdint>
#include <random>
#include <string>

#include "xbase/dbf/table.h"
#include "xbase/engine.h"
#include "xbase/work_area.h"

namespace cdxtest {

inline const char* const kSharedTags[] = {"CODE", "IDN", "POSITIVE"};

// t.dbf with its production index t.cdx, in `dir` (ending in a separator).
inline void createSharedTable(const std::string& dir) {
  xbase::EngineSettings s;
  s.defaultDirectory = dir;
  xbase::Engine engine(s);
  engine.createTable("t.dbf", {{"ID", 'N', 8, 0}, {"CODE", 'C', 6, 0}, {"AMT", 'N', 8, 2}});
  engine.use("t.dbf", "T", xbase::Mode::Exclusive);
  xbase::WorkArea& a = engine.current();
  a.orderCreate("t.cdx", "CODE", "UPPER(CODE)", "", false, false);
  a.orderCreate("t.cdx", "IDN", "ID", "", false, true);
  a.orderCreate("t.cdx", "POSITIVE", "UPPER(CODE)+STR(AMT,8,2)", "AMT > 0", false, false);
  engine.closeAll();
}

struct UpdateCounts {
  int appended = 0, changed = 0, refused = 0;
};

inline void randomUpdate(xbase::WorkArea& a, std::mt19937& rng, UpdateCounts& n) {
  auto code = [&] {
    std::string c;
    for (size_t i = 0, len = 1 + rng() % 6; i < len; ++i) c += "aBcDe"[rng() % 5];
    return c;
  };
  auto amount = [&] { return static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 4; };
  const uint32_t count = a.recordCount();
  const auto op = count == 0 ? 0 : rng() % 10;
  if (op < 3) {
    if (!a.append()) {
      ++n.refused;
      return;
    }
    a.fieldPut("ID", xbase::Value(static_cast<double>(rng() % 100000)));
    a.fieldPut("CODE", xbase::Value(code()));
    a.fieldPut("AMT", xbase::Value(amount()));
    a.unlock();
    ++n.appended;
    return;
  }
  a.goTo(1 + static_cast<uint32_t>(rng() % count));
  if (!a.rlock()) {
    ++n.refused;
    return;
  }
  if (op < 6) {
    a.fieldPut("CODE", xbase::Value(code()));
  } else if (op < 8) {
    const xbase::Value amt = a.fieldGet("AMT");
    a.fieldPut("AMT", xbase::Value(-amt.number()));  // flips POSITIVE's FOR condition
  } else if (op < 9) {
    a.fieldPut("ID", xbase::Value(static_cast<double>(rng() % 100000)));
  } else if (a.deleted()) {
    a.recall();
  } else {
    a.deleteRecord();
  }
  a.unlock();
  ++n.changed;
}

// Record numbers in the order's walk from the top, deleted records included.
inline std::string walkOrder(xbase::WorkArea& a, const char* tag) {
  a.setOrder(std::string_view(tag));
  std::string out;
  for (a.goTop(); !a.eof(); a.skip()) out += std::to_string(a.recno()) + ",";
  return out;
}

}  // namespace cdxtest
