// The openers: complete a table's file name, find it in the databank
// directory, open it shared, exclusively or read-only under an alias, attach
// the index file of the same base name and put its first order in focus.
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"
#include "tables/table_names.h"
#include "tables/util.h"

namespace tables {

namespace {

using xbase::Mode;
using xbase::OpenStatus;

// Detaches the area's index files, attaches `indexFile`, puts its first
// order in focus and goes to the top.
void attachIndexOnly(xbase::WorkArea& area, const std::string& indexFile) {
  area.orderListClear();
  area.orderListAdd(indexFile);
  area.setOrder(1);
  // Must follow setOrder, since the top record depends on the order in focus.
  area.goTop();
}

}  // namespace

namespace {
// The table a name stands for: as given, else in the databank directory;
// empty when it is in neither.
std::string tableFile(Rt& rt, std::string_view name) {
  std::string file = trimBlanks(name);
  if (!(file.size() >= 4 && file[file.size() - 4] == '.')) file += ".dbf";
  if (!rt.engine.fileExists(file)) file = rt.textVar("V9_DBF_PATH") + file;
  return rt.engine.fileExists(file) ? file : std::string();
}
}  // namespace

bool NETUSE(Rt& rt, std::string_view alias, std::string_view name, bool exclusive) {
  const std::string file = tableFile(rt, name);
  if (file.empty()) return false;

  const std::string indexFile = withExtension(file, ".cdx");
  rt.engine.close(alias);
  const OpenStatus status = rt.engine.use(file, alias, exclusive ? Mode::Exclusive : Mode::Shared);
  if (status != OpenStatus::Ok) return false;
  if (rt.engine.fileExists(indexFile)) attachIndexOnly(rt.engine.current(), indexFile);
  return true;
}

bool NETUSEEXC(Rt& rt, std::string_view alias, std::string_view name) {
  return NETUSE(rt, alias, name, true);
}

bool NETUSEOVERLAY(Rt& rt, std::string_view alias, std::string_view name, const xbase::Table::Overlay& overlay) {
  const std::string file = tableFile(rt, name);
  if (file.empty()) return false;
  const std::string indexFile = withExtension(file, ".cdx");
  rt.engine.close(alias);
  if (rt.engine.useOverlay(file, alias, overlay) != OpenStatus::Ok) return false;
  if (rt.engine.fileExists(indexFile)) attachIndexOnly(rt.engine.current(), indexFile);
  return true;
}

// True says only that the table opened; the outcome of setting the order is not checked. With a
// nil order the focus stays as NETUSE left it.
bool NETUSEORD(Rt& rt, std::string_view alias, std::string_view name, const Value& order) {
  const bool opened = NETUSE(rt, alias, name);
  if (opened && !order.isNil()) _ORDSETFOCUS(rt, order);
  return opened;
}

// Unlike NETUSE, it closes the alias before searching and throws when the file is missing; false
// is left for other failed opens. An own index is optional.
bool NETUSERO(Rt& rt, std::string_view alias, std::string_view name, const Value& further) {
  const std::string trimmed = trimBlanks(name);
  rt.engine.close(alias);

  const std::string base = readOnlyBaseName(trimmed);
  // A name ending in capital "PRO" is kept whole, others get ".DBF": "PLAN.PRO" stays, with
  // "PLAN.CDX" as its index.
  std::string table = trimmed.size() >= 3 && trimmed.compare(trimmed.size() - 3, 3, "PRO") == 0
                          ? trimmed
                          : base + ".DBF";
  std::string indexFile;
  bool found = false;
  if (!isAbsoluteName(table)) {
    // The first hit wins: the name as given, the data directory, then the temporary one.
    for (const std::string& prefix : {std::string(), rt.textVar("V9_DBF_PATH"), rt.textVar("V9_TMP_PATH")}) {
      if (rt.engine.fileExists(prefix + table)) {
        // Built before `table` gets its prefix and from the same prefix, so the index is sought
        // beside the table found.
        indexFile = prefix + base + ".CDX";
        table = prefix + table;
        found = true;
        break;
      }
    }
  } else if (rt.engine.fileExists(table)) {
    indexFile = base + ".CDX";
    found = true;
  }
  if (!found) {
    ERRORMSG(rt, std::string(OEM("Нет файла: ")) + table);
    // Opening a file that is not there is an engine error the run does not catch.
    rt.engine.select(0);
    throw xbase::Error("open", table, "file not found");
  }

  const OpenStatus status = rt.engine.use(table, alias, Mode::ReadOnly);
  // Covers a file that vanished after the search above.
  if (status == OpenStatus::NotFound) throw xbase::Error("open", table, "file not found");
  if (status != OpenStatus::Ok) return false;

  xbase::WorkArea& area = rt.engine.current();
  const bool hasIndex = !indexFile.empty() && rt.engine.fileExists(indexFile);
  if (hasIndex) attachIndexOnly(area, indexFile);

  if (further.isText()) {
    // A single text replaces the table's own index, because attachIndexOnly clears the list first;
    // a list of names is added to it.
    attachIndexOnly(area, further.text());
  } else if (further.isList()) {
    const std::string ownIndex = hasIndex ? xbase::upper(indexFile) : std::string();
    for (const Value& item : further.items()) {
      if (!item.isText() || item.empty()) continue;
      const std::string upperItem = xbase::upper(item.text());
      // Skips an item that matches the start of the own index's path, so that it is not attached
      // twice; "C:\BASE\PLAN" matches "C:\BASE\PLAN.CDX". Without an own index nothing is skipped.
      if (ownIndex.compare(0, upperItem.size(), upperItem) == 0) continue;
      area.orderListAdd(item.text());
    }
  }
  return true;
}

// A number or a name moves the focus; any other value changes nothing and only reads orderName(0).
std::string _ORDSETFOCUS(Rt& rt, const Value& order) {
  xbase::WorkArea& area = rt.engine.current();
  if (order.isNumber()) return area.setOrder(static_cast<int>(order.number()));
  if (order.isText()) return area.setOrder(std::string_view(order.text()));
  return area.orderName(0);
}

int _ORDNUMBER(Rt& rt, std::string_view name) { return rt.engine.current().orderNumber(name); }

// Gives nil instead of an engine call when no table is open or the position is out of range.
Value _FIELDGET(Rt& rt, int pos) {
  xbase::WorkArea& area = rt.engine.current();
  if (!area.used() || pos < 1 || pos > area.fieldCount()) return {};
  return area.fieldGet(pos);
}

}  // namespace tables
