// The global variable store: reading and writing named settings, creating
// store tables, and the named counters.
#include "settings/glob_var.h"

#include <cmath>

#include "platform/fs.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"
#include "xbase/core/number_text.h"
#include "xbase/work_area.h"

namespace settings {
namespace {

using xbase::List;
using xbase::Value;

// This alias is looked up before anything is opened, so a store that the caller already has open
// is shared rather than opened a second time.
constexpr std::string_view kStoreAlias = "GLOB_VAR";
constexpr std::string_view kDefaultTable = "GLOB_VAR";

// Selects the remembered work area again when the routine ends, however it ends.
class AreaRestorer {
 public:
  // The area number is taken at construction, so the object must be created before the routine
  // selects or opens anything.
  explicit AreaRestorer(Rt& rt) : rt_(rt), number_(rt.engine.currentNumber()) {}
  ~AreaRestorer() {
    // A destructor that lets an exception out ends the program, hence the catch of everything. The
    // close comes before the select, so that the remembered area is the selected one at the end
    // whatever the close does to the selection.
    try {
      if (!closeAlias_.empty()) rt_.engine.close(closeAlias_);
      rt_.engine.select(number_);
    } catch (...) {
      // The error that brought us here is the one to report.
    }
  }
  // To be called just for an area that the routine opened itself; an area found already open is
  // not registered and so stays open for its owner.
  void closeOnExit(std::string alias) { closeAlias_ = std::move(alias); }
  AreaRestorer(const AreaRestorer&) = delete;
  AreaRestorer& operator=(const AreaRestorer&) = delete;

 private:
  Rt& rt_;
  int number_;
  std::string closeAlias_;
};

std::string directoryPrefix(Rt& rt, bool noDir) { return noDir ? std::string() : rt.textVar("V9_DBF_PATH"); }

// Turns a blank-padded store key back into a name usable for a public variable: "FC_0001   " gives
// "FC_0001", and an all-blank key gives an empty text.
std::string trimmedKey(const std::string& key) {
  std::size_t e = key.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : key.substr(0, e + 1);
}

// Looks just for a point in the fourth place from the end, so any three-character extension
// counts, while "INI\Global_V" has none.
bool hasDbfExtension(std::string_view path) {
  return path.size() >= 4 && path[path.size() - 4] == '.';
}

// True when the directory part of `prefix` (the current directory when empty) exists.
bool prefixDirectoryExists(Rt& rt, const std::string& prefix) {
  std::string dir = prefix.empty() ? std::string(".") : prefix;
  return platform::fs::isDirectory(
      platform::fs::resolvePath(dir, rt.engine.settings().lowerCaseFileNames));
}

std::string fieldText(xbase::WorkArea& area, std::string_view name) {
  Value v = area.fieldGet(name);
  return v.isText() ? v.text() : std::string();
}

// PARAM1 text padded or cut to the width of the open table's field.
Value param1Value(xbase::WorkArea& area, std::string text) {
  // The width comes from the open table and not from a constant, so a table with another PARAM1
  // width still gets text of its own length.
  int index = area.fieldIndex("PARAM1");
  if (index >= 0) text.resize(area.field(index).len, ' ');
  return Value(std::move(text));
}

// Puts order NAME in focus and finds the record of `key`; scans in record
// order when the table has no such order.
bool findKey(xbase::WorkArea& area, const std::string& key) {
  // The key must already be in globVarKey form, since the scan compares it with the whole
  // blank-padded field. On true the area stands on the matching record, and the callers read or
  // write that current record without positioning again.
  area.setOrder(std::string_view("NAME"));
  if (area.orderFocus() != 0) return area.seek(Value(key));
  for (area.goTop(); !area.eof(); area.skip(1)) {
    if (fieldText(area, "NAME") == key) return true;
  }
  return false;
}

struct Item {
  bool valid = false;  // the name is a text
  std::string key;
  Value value;  // NIL for a bare name
};

// A pair gives name and value, and items after the second are ignored. A one-item list acts like a
// bare name, and an empty list or a name that is not text leaves the result invalid.
Item readItem(const Value& item) {
  Item out;
  Value name = item;
  if (item.isList()) {
    const List& pair = item.items();
    name = pair.empty() ? Value() : pair[0];
    if (pair.size() >= 2) out.value = pair[1];
  }
  if (!name.isText()) return out;
  out.valid = true;
  out.key = globVarKey(name.text());
  return out;
}

void writeItem(Rt& rt, xbase::WorkArea& area, const Item& item, List& result) {
  // NIL means "nothing to store", so a bare name in a write leaves an existing record as it was.
  if (item.value.isNil()) return;
  std::optional<std::string> text = encodeGlobValue(item.value);
  if (!text) return;  // no text form: the setting is not written
  // The kind letter is stored next to the text because decodeGlobValue needs it to turn PARAM1
  // back into a value of the same kind.
  const std::string type(1, item.value.kind());
  if (findKey(area, item.key)) {
    // The key is reported just when the record was locked and written, so a caller can tell a
    // skipped setting by its absence from the result.
    if (tables::RECLOCK(rt)) {
      area.fieldPut("PARAM1", param1Value(area, *text));
      area.fieldPut("TYPE", Value(type));
      result.emplace_back(item.key);
    }
    area.unlock();
  } else {
    if (tables::ADDREC(rt)) {
      area.fieldPut("NAME", Value(item.key));
      area.fieldPut("PARAM1", param1Value(area, *text));
      area.fieldPut("TYPE", Value(type));
      result.emplace_back(item.key);
    }
    area.unlock();
  }
}

void readItem(Rt& rt, xbase::WorkArea& area, const Item& item, const Value& fallback, List& result) {
  if (!item.valid) {
    // A NIL takes the place of an unusable name, which keeps the results aligned with the items by
    // index.
    result.emplace_back();
    return;
  }
  // The variable is looked up by the stored form of the name, cut to 10 characters. A longer name
  // such as LG_LENSCHET is therefore looked up as LG_LENSCHE, and its caller has to set the
  // full-named variable itself.
  const std::string name = trimmedKey(item.key);
  const bool bound = rt.var(name) != nullptr;
  Value value;
  // The sources are tried in order: the table, then an existing public variable, then the
  // callback. A record with an unknown TYPE counts as found and yields NIL without trying the
  // other two.
  if (findKey(area, item.key)) {
    std::string type = fieldText(area, "TYPE");
    value = decodeGlobValue(fieldText(area, "PARAM1"), type.empty() ? ' ' : type[0]);
  } else if (bound) {
    value = *rt.var(name);
  } else if (fallback.isCallback()) {
    value = fallback.callback()(List{});
  }
  result.push_back(value);
  // The value also goes back to one receiver: the public variable if there is one, otherwise the
  // callback. A NIL does not overwrite the variable. For a name missing from both table and
  // variables the callback runs twice, first to supply the value and then to receive it.
  if (bound) {
    if (!value.isNil()) rt.setVar(name, value);
  } else if (fallback.isCallback()) {
    fallback.callback()(List{value});
  }
}

}  // namespace

List GLOB_VARS(Rt& rt, const Value& items, bool write, std::string_view table, bool noDir,
               const Value& fallback) {
  AreaRestorer restore(rt);
  const std::string prefix = directoryPrefix(rt, noDir);
  const std::string tableName = xbase::upper(table.empty() ? kDefaultTable : table);

  List list;
  if (items.isList()) {
    list = items.items();
  } else {
    list.push_back(items);
  }

  // An area already open under the store alias is used as it stands, without looking at the table
  // name, and is left open on return.
  if (xbase::WorkArea* open = rt.engine.find(kStoreAlias)) {
    rt.engine.select(open->number());
  } else {
    if (!rt.engine.fileExists(prefix + tableName + ".DBF")) {
      // Without the directory no creation is attempted, and the caller gets the empty list that
      // stands for an unavailable table.
      if (!prefixDirectoryExists(rt, prefix)) return {};
      try {
        VARCREATE(rt, tableName, false, noDir);
      } catch (const xbase::Error&) {
        return {};  // the table cannot be created (its own directory is missing, say)
      }
    }
    // This open can reuse the alias because VARCREATE has closed its own areas by the time it
    // returns.
    if (!tables::NETUSE(rt, kStoreAlias, prefix + tableName)) return {};
    restore.closeOnExit(std::string(kStoreAlias));
  }
  xbase::WorkArea& area = rt.engine.current();

  List result;
  for (const Value& v : list) {
    Item item = readItem(v);
    if (write) {
      if (item.valid) writeItem(rt, area, item, result);
    } else {
      readItem(rt, area, item, fallback, result);
    }
  }
  return result;
}

void VARCREATE(Rt& rt, std::string_view table, bool indexOnly, bool noDir) {
  const std::string path = directoryPrefix(rt, noDir) + std::string(table);
  // Both file names derive from one path: "INI\Global_V" gives "INI\Global_V.dbf" and
  // "INI\Global_V.cdx", while "X.DBF" is kept and gives "X.cdx".
  const std::string dbf = hasDbfExtension(path) ? path : path + ".dbf";
  const std::string cdx = (hasDbfExtension(path) ? path.substr(0, path.size() - 4) : path) + ".cdx";

  auto buildIndex = [&rt](const std::string& tableFile, const std::string& indexFile) {
    AreaRestorer restore(rt);
    // The alias only lives for this call; avoid clashing with a caller's own.
    std::string alias = rt.engine.used("Glob_Var") ? tables::GETTEMPALIAS(rt) : std::string("Glob_Var");
    // Area 0 stands for an unused work area, so the open does not replace a table in the caller's
    // area.
    rt.engine.select(0);
    // When the exclusive open fails, the table simply stays without its index; findKey then falls
    // back to scanning.
    if (rt.engine.use(tableFile, alias, xbase::Mode::Exclusive) != xbase::OpenStatus::Ok) return;
    restore.closeOnExit(alias);
    rt.engine.current().orderCreate(indexFile, "NAME", "NAME", "", false, false);
  };

  if (!indexOnly) rt.engine.createTable(dbf, globVarStructure());
  buildIndex(dbf, cdx);

  if (indexOnly || xbase::upper(table).find("GLOBAL_V") == std::string::npos) return;

  const std::string base = rt.textVar("V9_DBF_PATH");
  const std::string cash = base + "INI\\INI_Cash.DBF";
  if (!rt.engine.fileExists(cash)) {
    rt.engine.createTable(cash, globVarStructure());
    buildIndex(cash, base + "INI\\INI_Cash.CDX");
  }
  const Value defaults = Value::list({
      Value::list({"FC_0001", ""}),
      Value::list({"FC_0002", ""}),
      Value::list({"FC_0003", ""}),
      Value::list({"FC_0004", ""}),
      Value::list({"FC_0005", ""}),
      Value::list({"FC_0006", true}),
      Value::list({"FC_0007", OEM("РУБ").str()}),
  });
  // This goes to the default GLOB_VAR table and may create it through VARCREATE in turn. The
  // nesting ends there, because "GLOB_VAR" does not contain "GLOBAL_V".
  GLOB_VARS(rt, defaults, true);
}

std::string GLOB_STEPPLUS(Rt& rt) { return tables::XGUID22(rt); }
std::string INCSTEP(Rt& rt) { return tables::XGUID22(rt); }

namespace {

// The alias of a counter table: its last path component up to the first ".".
std::string counterAlias(std::string_view table) {
  // For example, "INI\COUNT.DBF" gives "COUNT", and a name without path or point is returned
  // whole.
  std::size_t slash = table.find_last_of(":\\/");
  std::string_view last = slash == std::string_view::npos ? table : table.substr(slash + 1);
  return std::string(last.substr(0, last.find('.')));
}

// Right-aligned in 10 places, so 7 becomes nine blanks and "7". The cut to eight digits in
// GLOB_STEPPLUSOLD relies on this fixed width.
std::string wholeNumeral(double v) { return xbase::str(v, 10); }

}  // namespace

Value GLOB_STEPPLUSOLD(Rt& rt, const Value& name, std::string_view table, const Value& value,
                       bool noDir, bool positiveOnly, const Value& firstValue) {
  AreaRestorer restore(rt);
  const std::string prefix = directoryPrefix(rt, noDir);
  const std::string tableName(table.empty() ? kDefaultTable : table);
  const std::string alias = counterAlias(tableName);
  const double first = firstValue.isNumber() ? firstValue.number() : 1;

  Value keyName = name;
  Value given = value;
  // A pair's value replaces the `value` argument and, further down, is stored without comparing it
  // with the current count.
  const bool valueInPair = name.isList();
  if (valueInPair) {
    const List& pair = name.items();
    keyName = pair.empty() ? Value() : pair[0];
    given = pair.size() >= 2 ? pair[1] : Value();
  }
  if (!keyName.isText()) return {};
  const std::string key = globVarKey(keyName.text());

  // Remembered now because the number is worked on as a double; it decides at the end whether the
  // caller gets a text back.
  const bool asText = given.isText();
  std::optional<double> number;
  if (given.isText()) number = decodeGlobNumber(given.text());
  if (given.isNumber()) number = given.number();
  // Dropping the first two of the 10 places keeps the low eight digits: 123456789 is written as "
  // 123456789" and becomes 23456789.
  if (number && *number > 99999999) number = xbase::parseNumber(wholeNumeral(*number).substr(2));

  Value result;
  bool opened = false;
  if (xbase::WorkArea* open = rt.engine.find(alias)) {
    rt.engine.select(open->number());
    opened = true;
  } else {
    try {
      if (!rt.engine.fileExists(prefix + tableName + ".DBF")) VARCREATE(rt, tableName, false, noDir);
    } catch (const xbase::Error&) {
      return {};
    }
    if (tables::NETUSE(rt, alias, prefix + tableName)) {
      restore.closeOnExit(alias);
      opened = true;
    }
  }

  if (opened) {
    xbase::WorkArea& area = rt.engine.current();
    const bool found = findKey(area, key);
    if (number) {
      // The limit concerns creation alone: a counter that already exists accepts a value of 0 or
      // less even with positiveOnly.
      if (!(found || !positiveOnly || *number > 0)) {
        // A counter is not created for a value of 0 or less.
      } else {
        bool ready = found;
        if (!found && tables::ADDREC(rt)) {
          area.fieldPut("NAME", Value(key));
          area.fieldPut("TYPE", Value(std::string(1, 'N')));
          ready = true;
        }
        if (ready && tables::RECLOCK(rt)) {
          // A value passed as an argument can only raise the counter, and by at least 1: with 5
          // stored, 6 is written and 5 is not. The blank PARAM1 of a record just added reads as 0.
          const bool store = valueInPair || value.isNil() ||
                             decodeGlobNumber(fieldText(area, "PARAM1")) <= *number - 1;
          if (store) area.fieldPut("PARAM1", param1Value(area, wholeNumeral(*number)));
        }
        area.unlock();
        result = *number;
      }
    } else if (found) {
      if (tables::RECLOCK(rt)) {
        // The count is read after the lock is taken, so that no other lock holder can change it
        // between this read and the write. PARAM1 holds the next number to hand out: with 41
        // stored, 41 is returned and 42 written.
        const std::string text = fieldText(area, "PARAM1");
        double current = decodeGlobNumber(text);
        current = std::trunc(current);
        area.fieldPut("PARAM1", param1Value(area, wholeNumeral(current + 1)));
        result = current;
      }
      area.unlock();
    } else {
      if (tables::ADDREC(rt)) {
        area.fieldPut("NAME", Value(key));
        area.fieldPut("TYPE", Value(std::string(1, 'N')));
        // The first number is used up by this call, so the record starts one higher: with the
        // default of 1, the caller gets 1 and the table holds 2.
        area.fieldPut("PARAM1", param1Value(area, wholeNumeral(first + 1)));
      }
      area.unlock();
      result = first;
    }
  }

  if (const Value* id = rt.var("LBL_ID"); id && id->isNumber() && id->number() > 0) {
    double n = result.isNumber() ? result.number() : 0;
    // Puts the identifier in front of the counter within ten digits: 12 and 345 give 1200000345,
    // and 123 and 345 give 1230000345.
    result = id->number() * (id->number() < 100 ? 100000000.0 : 10000000.0) + n;
  }
  if (asText && result.isNumber()) {
    std::string numeral = wholeNumeral(result.number());
    std::size_t b = numeral.find_first_not_of(' ');
    return Value(b == std::string::npos ? std::string() : numeral.substr(b));
  }
  return result;
}

}  // namespace settings
