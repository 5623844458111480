// Opening and closing the tables a report needs, creating the temporary work
// tables among them.
#include "worktables/m_open.h"

#include <algorithm>

#include "platform/fs.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/work_area.h"

namespace worktables {
namespace {

using xbase::List;
using xbase::Value;

constexpr std::size_t kEntrySize = 5;
constexpr std::size_t kProgressThreshold = 100;

bool isTrue(const Value& v) { return v.isLogical() && v.logical(); }

// What an entry asks for.
struct Request {
  std::string name;   // as given (for messages)
  std::string alias;  // the work area's alias
  std::string file;   // the table file, empty for a work table
  bool exclusive = false;
  const WorkTableLayout* workTable = nullptr;
};

// Ordinary names with a fixed alias and file.
struct Mapping {
  std::string_view name, alias, file;
};
constexpr Mapping kMappings[] = {
    {"A_MAIN", "MAIN", "ARC\\A_MAIN"},
    {"PLAN", "PLAN", "PLAN_Sch"},
    {"KPLAN", "KPLAN", "PLAN_Sch"},
    {"ARXIV", "Arxiv", "Form_Arc"},
    {"VAR_", "Var_", "Var"},
};

std::string databankPrefix(Rt& rt) {
  return rt.textVar("GLOBALTASK") == "00" ? rt.textVar("V9_DBF_PATH") : std::string();
}

// The alias a name (or the first element of a full entry) stands for.
std::string aliasOfName(const std::string& name) {
  const std::string upper = xbase::upper(name);
  for (const Mapping& m : kMappings)
    if (upper == m.name) return std::string(m.alias);
  return upper;
}

// A full entry names its table file as text in element 2; the short forms
// hold nothing or a logical there, also once completed to 5 elements.
bool isFullEntry(const List& entry) { return entry.size() >= 3 && entry[1].isText(); }

Request resolve(Rt& rt, const List& entry, bool noPrefix) {
  Request r;
  r.name = entry[0].isText() ? entry[0].text() : std::string();
  if (isFullEntry(entry)) {
    // A full entry: alias, table file, index file, exclusive flag.
    r.alias = xbase::upper(r.name);
    r.file = entry[1].isText() ? entry[1].text() : std::string();
    r.exclusive = entry.size() >= 4 && isTrue(entry[3]);
    return r;
  }
  const std::string upper = xbase::upper(r.name);
  r.exclusive = entry.size() >= 2 && isTrue(entry[1]);
  if ((r.workTable = findWorkTable(upper))) {
    r.alias = r.workTable->name;
    r.exclusive = true;
    return r;
  }
  const std::string prefix = noPrefix ? std::string() : databankPrefix(rt);
  r.alias = aliasOfName(upper);
  r.file = prefix + upper;
  for (const Mapping& m : kMappings)
    if (upper == m.name) r.file = prefix + std::string(m.file);
  return r;
}

// Tables whose new name is drawn again while it stands in this call's list.
bool redrawsTakenNames(std::string_view name) {
  return name == "INDEXTMP" || name == "TMP" || name == "TMPANAL" || name == "TMPSCHET";
}
// Tables whose index file of the same name is erased before indexing.
bool erasesOldIndex(std::string_view name) {
  for (std::string_view n : {"INDEXTMP", "PROVTMP", "TMP_KANAL", "TMP_KAN", "TMP_GOLOVA", "TMP1_ORDER",
                             "TMP2_ORDER", "TMP_BOOK"})
    if (name == n) return true;
  return false;
}

// Creates a work table with its index in GLOBALTMPPATH; returns its table file.
std::string createWorkTable(Rt& rt, const WorkTableLayout& layout, List& created) {
  const std::string dir = rt.textVar("GLOBALTMPPATH");
  auto taken = [&](const std::string& file) {
    return std::any_of(created.begin(), created.end(),
                       [&](const Value& v) { return v.isText() && xbase::equalsNoCase(v.text(), file); });
  };
  std::string table = tables::TEMPFILE(rt, dir, "DBF");
  while (redrawsTakenNames(layout.name) && taken(table)) table = tables::TEMPFILE(rt, dir, "DBF");
  const std::string index = table.substr(0, table.size() - 3) + "CDX";

  rt.engine.createTable(table, layout.fields);
  if (erasesOldIndex(layout.name)) platform::fs::remove(rt.engine.resolve(index));
  {
    const int entry = rt.engine.currentNumber();
    const std::string alias = tables::GETTEMPALIAS(rt);
    if (rt.engine.use(table, alias, xbase::Mode::Exclusive) == xbase::OpenStatus::Ok) {
      xbase::WorkArea& area = rt.engine.current();
      for (const auto& [tag, key] : layout.orders)
        area.orderCreate(index, tag.empty() ? TAGNNAME(index) : tag, key, "", false, false);
      rt.engine.close(alias);
    }
    rt.engine.select(entry);
  }
  created.emplace_back(table);
  created.emplace_back(index);
  if (layout.name == "MY_METKA") {
    auto& temp = rt.module<Catalogue>().tempFileList;
    temp.push_back(table);
    temp.push_back(index);
  }
  return table;
}

}  // namespace

std::string TAGNNAME(std::string_view file) {
  std::size_t slash = file.find_last_of("\\/");
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot < start) dot = file.size();
  return std::string(file.substr(start, dot - start));
}

bool M_OPEN_BASE(Rt& rt, List& entries, List& created, bool noPrefix, bool noProgress) {
  created.clear();
  const bool progress = entries.size() > kProgressThreshold && !noProgress;
  if (progress) tables::PROCES_INI(rt, Value(static_cast<double>(entries.size())));

  bool result = true;
  for (Value& slot : entries) {
    if (!slot.isList()) slot = Value::list({slot});
    List& entry = slot.items();
    if (entry.empty()) entry.emplace_back();
    if (entry.size() < kEntrySize) entry.resize(kEntrySize);

    Request request = resolve(rt, entry, noPrefix);
    entry[4] = Value(!request.alias.empty() && rt.engine.used(request.alias));
    if (request.workTable) request.file = createWorkTable(rt, *request.workTable, created);

    const bool opened = !request.alias.empty() && !request.file.empty() &&
                        (request.exclusive ? tables::NETUSEEXC(rt, request.alias, request.file)
                                           : tables::NETUSE(rt, request.alias, request.file));
    if (progress) tables::PROCES_UPDATE(rt);
    if (!opened) {
      tables::ERROR_USE(rt, Value(request.name));
      result = false;
      break;
    }
    for (xbase::WorkArea* area : rt.engine.usedAreas()) area->commit();
  }
  if (progress) tables::PROCES_END(rt);
  return result;
}

void M_CLOSE_BASE(Rt& rt, const List& entries) {
  for (const Value& entry : entries) {
    std::string alias;
    bool openBefore = false;
    if (entry.isText()) {
      alias = aliasOfName(entry.text());
    } else if (entry.isList() && !entry.items().empty() && entry.items()[0].isText()) {
      const List& items = entry.items();
      alias = isFullEntry(items) ? xbase::upper(items[0].text()) : aliasOfName(items[0].text());
      openBefore = items.size() >= kEntrySize && isTrue(items[4]);
    }
    if (!alias.empty() && !openBefore && rt.engine.used(alias)) rt.engine.close(alias);
  }
  for (const std::string& file : rt.module<Catalogue>().tempFileList)
    platform::fs::remove(rt.engine.resolve(file));
}

}  // namespace worktables
