// Copying whole records to and from lists of values, and the checked
// single-field write behind it.
#include <algorithm>
#include <filesystem>

#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/dbf/table.h"

namespace tables {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// The path is used in error messages, so a failure to make it absolute falls back to the stored
// path instead of throwing.
std::string fullTablePath(xbase::WorkArea& area) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(area.table().path(), ec);
  return ec ? area.table().path() : full.string();
}

// The list a SCATTER fills: the one given, or a new one with a place per field.
Value listToFill(xbase::WorkArea& area, const Value& list) {
  if (list.isList()) return list;
  return Value::list(xbase::List(static_cast<size_t>(area.fieldCount())));
}

// Runs `write` under the current record's lock, which is taken here (and
// released with every other lock of the area afterwards) unless the caller
// already holds it.
template <class Write>
void underRecordLock(Rt& rt, Write&& write) {
  xbase::WorkArea& area = rt.engine.current();
  // Noted before RECLOCK, because afterwards the record is locked either way and the caller's own
  // lock, which must survive, could not be told from this one.
  const bool lockedBefore = area.isLocked(area.recno());
  // When the retries run out the write is skipped without a message.
  if (!lockedBefore && !RECLOCK(rt)) return;
  write(area);
  if (!lockedBefore) area.unlock();
}

}  // namespace

// Matches places to fields by position, and the list's length decides how many are read. A list of
// 5 over a table of 3 fields gets three values and two nils; a list of 2 gets the first two
// fields.
Value SCATTER(Rt& rt, const Value& list) {
  xbase::WorkArea& area = rt.engine.current();
  Value out = listToFill(area, list);
  xbase::List& items = out.items();
  const int fields = area.fieldCount();
  for (size_t i = 0; i < items.size(); ++i) {
    const int pos = static_cast<int>(i) + 1;
    items[i] = pos <= fields ? area.fieldGet(pos) : Value();
  }
  return out;
}

// Stores a name and value pair per field, the form GATHERS reads, so the values can go back into a
// table whose fields stand in another order.
Value SCATTERS(Rt& rt, const Value& list) {
  xbase::WorkArea& area = rt.engine.current();
  Value out = listToFill(area, list);
  xbase::List& items = out.items();
  const int fields = area.fieldCount();
  for (size_t i = 0; i < items.size(); ++i) {
    const int pos = static_cast<int>(i) + 1;
    items[i] = pos <= fields ? Value::list({Value(area.table().fields()[i].name), area.fieldGet(pos)}) : Value();
  }
  return out;
}

// Writes by position through FIELDPUT_X, which checks each value separately, so one mismatch does
// not stop the rest. The result is the table's field count even if nothing was written; it is no
// sign of success.
int GATHER(Rt& rt, const Value& list, const Value& force) {
  const int fields = rt.engine.current().fieldCount();
  if (!list.isList()) return fields;
  underRecordLock(rt, [&](xbase::WorkArea&) {
    const xbase::List& items = list.items();
    // Capped at the field count, so surplus places are ignored and FIELDPUT_X never reports a
    // position out of range from here.
    const int n = std::min(static_cast<int>(items.size()), fields);
    for (int pos = 1; pos <= n; ++pos) FIELDPUT_X(rt, pos, items[pos - 1], force);
  });
  return fields;
}

// Writes by field name and skips what it cannot place. It calls fieldPut directly, so FIELDPUT_X's
// type check and its hold on ROWID fields do not apply here.
int GATHERS(Rt& rt, const Value& list) {
  const int fields = rt.engine.current().fieldCount();
  if (!list.isList()) return fields;
  underRecordLock(rt, [&](xbase::WorkArea& area) {
    for (const Value& item : list.items()) {
      if (!item.isList() || item.items().empty() || !item.items()[0].isText()) continue;
      const int pos = area.fieldPos(item.items()[0].text());
      if (pos == 0 || item.items().size() < 2 || item.items()[1].isNil()) continue;
      area.fieldPut(pos, item.items()[1]);
    }
  });
  return fields;
}

// Takes no lock itself; GATHER calls it under one. Nil means "leave the field alone" and is tested
// first, so it raises no message even for a bad position.
void FIELDPUT_X(Rt& rt, int pos, const Value& value, const Value& force) {
  if (value.isNil()) return;
  xbase::WorkArea& area = rt.engine.current();
  if (pos < 1 || pos > area.fieldCount()) {
    std::string msg(OEM("FIELDPUT_X - размер массива превышает к-во полей!"));
    msg += kCrLf;
    msg += OEM(" Алиас - ");
    msg += area.alias();
    msg += kCrLf;
    msg += OEM(" Таблица - ");
    msg += fullTablePath(area);
    ERRORMSG(rt, msg);
    return;
  }
  const xbase::FieldDesc& field = area.table().fields()[static_cast<size_t>(pos - 1)];
  const char kind = value.kind();
  // The value's kind must be the same letter as the field's type, except that text may also go
  // into a memo field.
  if (kind != field.type && !(kind == 'C' && field.type == 'M')) {
    std::string msg(OEM("FIELDPUT_X - несоответствие типа переменной типу поля в базе!"));
    msg += kCrLf;
    msg += OEM(" Алиас - ");
    msg += area.alias();
    msg += OEM("; Поле = ");
    msg += field.name;
    msg += kCrLf;
    msg += OEM(" Тип поля - ");
    msg += field.type;
    msg += OEM("; Тип переменной - ");
    msg += kind;
    msg += kCrLf;
    msg += OEM(" Таблица - ");
    msg += fullTablePath(area);
    ERRORMSG(rt, msg);
    return;
  }
  // Compares only the first five characters, so a field named ROWID2 is held back too. Such fields
  // are skipped silently unless `force` is non-empty.
  if (field.name.compare(0, 5, "ROWID") == 0 && force.empty()) return;
  area.fieldPut(pos, value);
}

}  // namespace tables
