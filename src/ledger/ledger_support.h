#pragma once
// Small helpers shared by the ledger routines: restoring the current work
// area, field access by name, key texts, writes that must not fail silently,
// and the per-rebuild cache of chart rows.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/FMain.h"
#include "platform/clock.h"
#include "xbase/core/value.h"
#include "xbase/expr/expression.h"
#include "xbase/work_area.h"

namespace ledger::detail {

using xbase::Value;
using xbase::WorkArea;

inline constexpr std::size_t kAccountWidth = 16;

// Selects the work area that was current at construction again on leaving.
class AreaGuard {
 public:
  explicit AreaGuard(Rt& rt) : rt_(rt), number_(rt.engine.currentNumber()) {}
  ~AreaGuard() { rt_.engine.select(number_); }
  AreaGuard(const AreaGuard&) = delete;
  AreaGuard& operator=(const AreaGuard&) = delete;

 private:
  Rt& rt_;
  int number_;
};

// Blank-padded or cut to `width`.
std::string fit(std::string_view s, std::size_t width);
inline std::string pad16(std::string_view s) { return fit(s, kAccountWidth); }
std::string trimRight(std::string_view s);
bool blank(std::string_view s);
// Upper-case 16-character account key.
std::string accountKey(std::string_view account);
// accountKey followed by `suffix`, built in one piece.
std::string accountKey(std::string_view account, std::string_view suffix);
// accountKey into out[0..kAccountWidth).
void writeAccountKey(std::string_view account, char* out);
// YYYYMM, or six blanks for the empty date.
std::string monthKey(Date d);

std::string text(WorkArea& a, std::string_view field);
double number(WorkArea& a, std::string_view field);
Date date(WorkArea& a, std::string_view field);
bool logical(WorkArea& a, std::string_view field);
// A text value fitted to the width of the field.
std::string fitToField(WorkArea& a, std::string_view field, std::string_view value);
// Appends fitToField(a, field, value), upper-cased, to out.
void appendUpperFitted(std::string& out, WorkArea& a, std::string_view field, std::string_view value);

// The ledger table a posting goes to (the current work area) and the date
// its rows carry there: the month's end in the monthly family.
struct PostingTable {
  WorkArea& row;
  std::string alias;
  bool monthly;
  Date when;
  std::string dateKey;  // DTOS of `when`
};
PostingTable postingTable(Rt& rt, Date when);

// A new row's balance: opening (DT0/KT0) and closing (DT1/KT1) pairs both
// set to the balance carried in.
void putCarriedBalance(WorkArea& a, double debit, double credit);

// Puts `order` in focus and returns the order in focus before; throws
// xbase::Error naming the table when the order does not exist.
std::string requireOrder(WorkArea& a, std::string_view order);
// The bytes of a field of the area's current record, as the record holds
// them: a character field's text without a copy.
std::string_view fieldBytes(const xbase::WorkArea& area, int pos);
// The position (from 1) of a field the area's table must have; an error
// naming the table when it has none.
int requireField(const xbase::WorkArea& area, std::string_view name);
// The width of a field of the area's table, by its position from 1.
std::size_t fieldWidth(const xbase::WorkArea& area, int pos);

// Selects the work area of `alias`.
WorkArea& use(Rt& rt, std::string_view alias);

// A long walk over a table shared with other processes reads its index a
// stretch of keys at a time while this lives (WorkArea::setReadAhead):
// locking and reading the index at every skip is a round trip each on a
// file server.
class ReadAheadWalk {
 public:
  static constexpr std::size_t kKeys = 128;
  explicit ReadAheadWalk(WorkArea& area) : area_(area) { area.setReadAhead(kKeys); }
  ~ReadAheadWalk() { area_.setReadAhead(0); }
  ReadAheadWalk(const ReadAheadWalk&) = delete;
  ReadAheadWalk& operator=(const ReadAheadWalk&) = delete;

 private:
  WorkArea& area_;
};

// Keeps a walk through a table's order in focus moving forward. The rows
// the walk keeps must come in the order's own sequence: each after the one
// before by the key its fields give (the key the next skip or seek starts
// from), then by record number. A row that does not is the same row again,
// or one whose fields and key disagree (changed by another writer, or a
// damaged index), from which the next step would lead back: the walk could
// go round for ever. The run stops instead, with an error naming the table
// and the row, its account and date where it has them. Rows the walk
// deletes need no check: once deleted they are hidden, so none is met twice.
class OrderWalk {
 public:
  // `task` names the walk in the error ("carry balances forward in").
  OrderWalk(WorkArea& area, std::string task);
  OrderWalk(const OrderWalk&) = delete;
  OrderWalk& operator=(const OrderWalk&) = delete;
  ~OrderWalk();

  // Takes the current row (nothing at the end) as the walk's next one.
  void step();
  // The same, but the row taken last may come again.
  void stepOrStay();
  // After a seek of `sought` found a row (or a search of an account's rows
  // stands on one): the row must hold that key, or begin with it. With
  // `mayStay` the row taken last may come again.
  void stepToFound(std::string_view sought, bool mayStay = false);

 private:
  void take(bool mayStay);
  std::string currentKey();
  [[noreturn]] void refuse(const std::string& where);

  WorkArea& area_;
  std::string task_;
  std::unique_ptr<xbase::Expression> key_;  // none: record order
  std::string lastKey_;
  uint32_t lastRecno_ = 0;
};

// The ledger write pattern on the current work area, stopping the run when
// the append or lock cannot be had.
void appendRow(Rt& rt);
// Ledger rows appended by appendRow in this process, on every thread.
uint64_t rowsAppended();
void lockRow(Rt& rt);
// A shared-table lock through the retrying record lock (not the ledger's).
void lockSharedRow(Rt& rt);
// Lock, delete mark, unlock.
void deleteRow(Rt& rt);

// Every field value of the current record, and writing them back onto the
// current record, leaving fields named ROWID* alone.
std::vector<Value> rowValues(WorkArea& a);
void putRowValues(WorkArea& a, const std::vector<Value>& values);

// The chart row of an account in Plan's order in focus; nullptr when that
// order does not hold it. Plan's position is not kept.
const AccountInfo* chartLookup(Rt& rt, std::string_view account);
void clearChartCache(Rt& rt);
// Reads every row of Plan's order in focus into the cache, as a copy for a
// context without Plan needs it. Plan's position is not kept.
void fillChartCache(Rt& rt);
AccountInfo readAccountInfo(Rt& rt);  // Plan's current row

// LG_LENDTKT for an amount, measuring only amounts wider than any seen.
void noteAmountWidth(Rt& rt, double amount);
void resetAmountWidths(Rt& rt);

// ---- Row updates shared by the posting routines.
struct Pair {
  double debit = 0, credit = 0;
};

// After a seekOrBefore that found no row: the closing pair of the row the
// area stands on, the one just before the key, when it has the same key
// prefix (`prefixOf` gives a row's upper-cased prefix); 0, 0 when there is
// none.
template <class PrefixOf>
Pair previousClosing(WorkArea& a, std::string_view prefix, PrefixOf prefixOf) {
  if (a.bof() || a.eof() || prefixOf(a) != prefix) return {};
  return {number(a, "DT1"), number(a, "KT1")};
}

void addTo(WorkArea& a, std::string_view field, double amount);
// LEVEL and MAXLEVEL of a ledger row, only ever raised (level 0 counts as 1).
void raiseLevels(WorkArea& row, int level, int maxLevel);
// LENCODE, the width the analytic codes under a row need: never lowered.
void raiseCodeWidth(WorkArea& row, int width);
// The larger of 6 and the trimmed length of a code.
int codeWidth(std::string_view code);

std::string timeOfDay(const platform::LocalDateTime& t);
std::string dateText(Rt& rt, Date d);
Date currBeg(Rt& rt);
// The databank directory (V9_DBF_PATH) as a file-system path, without its
// final separator.
std::string databankDirectory(Rt& rt);

}  // namespace ledger::detail
