// The scope registry: setting, stacking and restoring order scopes per work
// area, and the filter text equivalent to a scope record.
#include "scope/s_scope_.h"

#include <cmath>
#include <optional>

#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/number_text.h"
#include "xbase/expr/expression.h"
#include "xbase/work_area.h"

namespace scope {
namespace {

using xbase::List;
using xbase::Value;

// Shorter lists are padded with NIL to this size before they are indexed by Element.
constexpr std::size_t kRecordSize = 6;
enum Element { kKey = 0, kLower = 1, kUpper = 2, kFlag = 3, kOrders = 4, kEnclosing = 5 };

xbase::WorkArea* currentUsedArea(Rt& rt) {
  xbase::WorkArea& area = rt.engine.current();
  return area.used() && !area.alias().empty() ? &area : nullptr;
}

// Area n lives at index n - 1, so asking for area 3 grows the list to three entries. The number
// must be at least 1, and growing the list invalidates references returned earlier.
Value& entryOf(Rt& rt, int number) {
  auto& entries = rt.module<Registry>().entries;
  if (entries.size() < static_cast<std::size_t>(number)) entries.resize(static_cast<std::size_t>(number));
  return entries[static_cast<std::size_t>(number - 1)];
}

// Reads without growing the registry: an area it has not reached gives NIL.
Value entryOrNil(Rt& rt, int number) {
  const auto& entries = rt.module<Registry>().entries;
  if (number < 1 || entries.size() < static_cast<std::size_t>(number)) return {};
  return entries[static_cast<std::size_t>(number - 1)];
}

// Orders whose key, on the current record, has the kind of the lower bound
// (every order when the bound is NIL).
List ordersMatching(xbase::WorkArea& area, const Value& lower) {
  List names;
  for (int pos = 1;; ++pos) {
    std::string name = area.orderName(pos);
    if (name.empty()) break;
    if (!lower.isNil()) {
      auto key = xbase::Expression::compile(area.orderKey(pos), area);
      // Only the kind is compared, so a date bound selects the orders whose key yields a date.
      if (key.eval().kind() != lower.kind()) continue;
    }
    names.emplace_back(std::move(name));
  }
  return names;
}

bool belongsTo(const List& record, std::string_view order) {
  const Value& names = record[kOrders];
  // A record without an order list applies to every order.
  if (!names.isList()) return true;
  for (const Value& n : names.items()) {
    if (!n.isText()) continue;
    if (xbase::equalsNoCase(n.text(), order)) return true;
    std::string tilde = n.text();
    for (char& c : tilde)
      if (c == '~') c = 't';
    // The name is tried a second time with each tilde read as a t, so CUS~ also matches the order
    // CUST.
    if (xbase::equalsNoCase(tilde, order)) return true;
  }
  return false;
}

std::string condition(Rt& rt, const List& record) {
  const Value& key = record[kKey];
  if (!key.isText()) return ".T.";
  const Value& lower = record[kLower];
  const Value& upper = record[kUpper];
  // A missing bound leaves that side open, as SETSCOPE applies it.
  if (upper.isNil()) {
    if (lower.isNil()) return ".T.";
    // A lower bound alone means a single value: key CITY with bound A gives CITY="A". SETSCOPE
    // does the same by using the lower bound as the bottom too.
    return key.text() + "=" + scopeLiteral(rt, lower);
  }
  if (lower.isNil()) return key.text() + "<=" + scopeLiteral(rt, upper);
  return key.text() + ">=" + scopeLiteral(rt, lower) + ".AND." + key.text() + "<=" + scopeLiteral(rt, upper);
}

// The text of the oldest record in the chain that belongs to the order.
std::optional<std::string> chainText(Rt& rt, const Value& record, std::string_view order) {
  if (!record.isList()) return std::nullopt;
  List items = record.items();
  // Padding the copy makes the index below valid and leaves the stored record as it was.
  items.resize(kRecordSize);
  std::optional<std::string> text;
  if (belongsTo(items, order)) text = condition(rt, items);
  // The result from further out replaces the one found here, so the record's own text counts only
  // when no enclosing record belongs to the order. The chain ends at the first value that is not a
  // list, such as the 0 SETSCOPE stores.
  if (auto older = chainText(rt, items[kEnclosing], order)) text = older;
  return text;
}

// Anything but text stands for the order now in focus.
std::string orderArgument(xbase::WorkArea& area, const Value& order) {
  return order.isText() ? order.text() : area.orderName(0);
}

// Drops one trailing +"  " from a key expression: NAME+"  " becomes NAME, and other keys pass
// unchanged.
std::string withoutBlankSuffix(std::string key) {
  static constexpr std::string_view suffix = "+\"  \"";
  if (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
    key.erase(key.size() - suffix.size());
  return key;
}

}  // namespace

std::string scopeLiteral(Rt& rt, const Value& bound) {
  switch (bound.kind()) {
    case 'C': {
      const std::string& t = bound.text();
      // Text that contains a double quote is delimited by square brackets instead.
      return t.find('"') == std::string::npos ? "\"" + t + "\"" : "[" + t + "]";
    }
    case 'N': {
      // As many decimals as the value carries, up to the 15 significant digits a double holds.
      const double v = bound.number();
      // Decimals are added until rounding no longer changes the value, nine at most: 12.5 changes
      // at 0 decimals but not at 1, so it is written 12.5.
      int dec = 0;
      while (dec < 9 && xbase::roundTo(v, dec) != v) ++dec;
      std::string s = xbase::formatNumber(v, 30, dec);
      // formatNumber pads to the width of 30, and the blanks do not belong in the expression.
      s.erase(0, s.find_first_not_of(' '));
      return s;
    }
    case 'D': return "Ctod(\"" + xbase::dtoc(bound.date(), rt.engine.settings().century) + "\")";
    case 'L': return bound.logical() ? ".T." : ".F.";
    default: return "NIL";
  }
}

// Registers a scope for the current work area and applies it to the chosen orders, returning the
// entry that was there before. Passing that entry back as the first argument restores it, together
// with the scopes it encloses. A first argument that is neither list nor text leaves the record
// NIL, which clears the scope of the chosen orders. Without a usable work area nothing changes and
// NIL is returned.
Value SETSCOPE(Rt& rt, const Value& what, const Value& lower, const Value& upper, const Value& orders,
               const Value& stack, const Value& focusOnly) {
  xbase::WorkArea* area = currentUsedArea(rt);
  if (!area) return {};
  // Position and focus are saved here because applying scopes switches orders; both are restored
  // at the end.
  const uint32_t recno = area->recno();
  const int number = area->number();
  const std::string focus = area->orderName(0);
  const Value previous = entryOrNil(rt, number);
  entryOf(rt, number);  // the registry reaches this work area from now on
  const bool stacking = stack.isLogical() && stack.logical();
  // The number 0 marks the end of the chain. Unlike NIL it counts as filled in, so a record handed
  // back later keeps its own chain.
  const Value enclosing = stacking && !previous.isNil() ? previous : Value(0);

  Value record;
  if (what.isList()) {
    List& items = what.items();  // the caller's own record is completed in place
    if (items.size() < kRecordSize) items.resize(kRecordSize);
    if (items[kEnclosing].isNil()) items[kEnclosing] = enclosing;
    record = what;
  } else if (what.isText()) {
    Value orderList = orders;
    if (!orderList.isList() && focusOnly.isLogical() && focusOnly.logical())
      orderList = Value::list({Value(focus)});
    record = Value::list({what, lower, upper, false, orderList, enclosing});
  }

  Value key, low, high, orderList = orders;
  if (record.isList()) {
    const List items = record.items();
    key = items[kKey];
    low = items[kLower];
    high = items[kUpper];
    orderList = items[kOrders];
    // Enclosing scopes are applied first, so that this record's bounds win on orders they share.
    // The nested call also writes the registry entry, which is why the entry is set to this record
    // only afterwards.
    if (items[kEnclosing].isList()) SETSCOPE(rt, items[kEnclosing], {}, {}, {}, Value(true));
  }
  entryOf(rt, number) = record;

  List names;
  if (orderList.isList()) {
    names = orderList.items();
  } else if (focusOnly.isNil()) {
    // A NIL lower bound selects every order here, so a call that clears the scope reaches all of
    // them.
    names = ordersMatching(*area, low);
  } else if (!focus.empty()) {
    names.emplace_back(focus);
  }

  for (const Value& name : names) {
    // Names that are not text or not known in this area are passed over.
    if (!name.isText() || area->orderNumber(name.text()) == 0) continue;
    area->setOrder(std::string_view(name.text()));
    if (key.isNil()) {
      area->clearScope();
    } else {
      area->setScopeTop(low);
      // With no upper bound the lower one closes the range as well, limiting it to that one value.
      area->setScopeBottom(high.isNil() ? low : high);
    }
  }
  area->setOrder(std::string_view(focus));
  area->goTo(recno);
  return previous;
}

Value GETSCOPE(Rt& rt) { return entryOrNil(rt, rt.engine.currentNumber()); }

// Gives the registered scope as filter text. An area with no entry, or no record for this order,
// yields .T., which lets every record through.
std::string SCOPEMACRO(Rt& rt, const Value& order) {
  xbase::WorkArea& area = rt.engine.current();
  const Value record = entryOrNil(rt, area.number());
  if (record.isNil()) return ".T.";
  return chainText(rt, record, orderArgument(area, order)).value_or(".T.");
}

Value SCOPEBLOCK(Rt& rt, const Value& order) {
  xbase::WorkArea& area = rt.engine.current();
  // The text is built and compiled once, so scopes set later do not change this block. The
  // callback shares ownership of the expression and so keeps it alive.
  auto expression = std::make_shared<xbase::Expression>(xbase::Expression::compile(SCOPEMACRO(rt, order), area));
  return Value(std::make_shared<xbase::Callback>([expression](const List&) { return expression->eval(); }));
}

// Counts by key positions instead of visiting records: with the first key at 11 and the last at 25
// the result is 15.
double SCOPECOUNT(Rt& rt, const Value& order) {
  xbase::WorkArea& area = rt.engine.current();
  if (!area.used()) return 0;
  const uint32_t recno = area.recno();
  if (area.orderFocus() == 0) return area.recordCount();
  std::string previous;
  const bool named = order.isText();
  if (named) previous = area.setOrder(std::string_view(order.text()));
  double count = 0;
  area.goBottom();
  // End of file after going to the bottom means the scope holds no record, and the count stays 0.
  if (!area.eof()) {
    const uint32_t last = area.keyPos();
    area.goTop();
    const uint32_t first = area.keyPos();
    count = static_cast<double>(last) - static_cast<double>(first) + 1;
  }
  // The order is put back before the record, so the final move happens under the caller's order.
  if (named) area.setOrder(std::string_view(previous));
  area.goTo(recno);
  return count;
}

void DCLOSEAREA(Rt& rt) {
  const int number = rt.engine.currentNumber();
  auto& entries = rt.module<Registry>().entries;
  // The slot is emptied, not erased, because the other areas are found by index. A table opened
  // here later then starts without the old scope.
  if (number >= 1 && static_cast<std::size_t>(number) <= entries.size())
    entries[static_cast<std::size_t>(number - 1)] = Value();
  rt.engine.current().close();
}

void DCLOSEALL(Rt& rt) {
  rt.module<Registry>().entries.clear();
  rt.engine.closeAll();
}

std::string DINDEXKEY(Rt& rt, int position) {
  return withoutBlankSuffix(rt.engine.current().orderKey(position));
}

std::string DORDKEY(Rt& rt, const Value& order, std::string_view indexFile) {
  xbase::WorkArea& area = rt.engine.current();
  auto sameBag = [&](int pos) {
    if (indexFile.empty()) return true;
    std::string bag = area.orderBag(pos);
    // Directory and extension are ignored, so C:\DATA\CUST.CDX and cust name the same index file.
    auto base = [](std::string_view p) {
      std::size_t s = p.find_last_of("\\/");
      if (s != std::string_view::npos) p = p.substr(s + 1);
      return std::string(p.substr(0, p.rfind('.')));
    };
    return xbase::equalsNoCase(base(bag), base(indexFile));
  };
  if (order.isNumber()) {
    // A fractional position is cut to a whole number, so 2.9 asks for order 2.
    const int pos = static_cast<int>(order.number());
    return pos >= 1 && sameBag(pos) ? withoutBlankSuffix(area.orderKey(pos)) : std::string();
  }
  if (!order.isText()) return {};
  // The first order whose name and index file both match gives the key; no match gives an empty
  // string.
  for (int pos = 1; pos <= area.orderCount(); ++pos) {
    if (xbase::equalsNoCase(area.orderName(pos), order.text()) && sameBag(pos))
      return withoutBlankSuffix(area.orderKey(pos));
  }
  return {};
}

}  // namespace scope
