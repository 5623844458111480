// Opening balance posting: an opening amount raises the opening and the
// closing pair of the account's rows (daily at the start date, monthly at
// its month end) and of every group above it; and the copying of an
// account's monthly analytic rows into a later month.
#include "ledger/FMain.h"
#include "ledger/ledger_support.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"

namespace ledger {

using namespace detail;

// The hierarchy table must already stand on the account's row; at its end only the account itself
// is posted. The account goes first and its groups follow, because each WRITESCHET0 call reads the
// change left in the pair by the row below and leaves its own there. Daily and monthly rows keep
// separate pairs, as netting can change them differently.
void WRITESCHETS0(Rt& rt, Date when, double amount, const std::string& account,
                  const std::optional<std::string>& code, bool debit, const std::string& category) {
  AreaGuard guard(rt);
  Pair daily, monthly;
  WorkArea& hierarchy = use(rt, state(rt).hierarchyAlias);
  int m = 0;
  std::vector<std::string> groups(10);
  if (!hierarchy.eof()) {
    m = static_cast<int>(number(hierarchy, "MaxLevel"));
    // With MaxLevel 4, slots 3 to 5 take Schet2 to Schet4, and the loop below posts them from slot
    // 5 down as levels 3, 2 and 1.
    for (int f = 3; f <= m + 1 && f <= 9; ++f) groups[static_cast<std::size_t>(f)] = text(hierarchy, "Schet" + std::to_string(f - 1));
  }
  use(rt, "SLedger");
  WRITESCHET0(rt, when, amount, account, code, debit, m, m, daily.debit, daily.credit, category);
  use(rt, "MLedger");
  WRITESCHET0(rt, when, amount, account, code, debit, m, m, monthly.debit, monthly.credit, category);
  for (int f = std::min(m + 1, 9); f >= 3; --f) {
    const std::string& group = groups[static_cast<std::size_t>(f)];
    if (blank(group)) continue;
    use(rt, "SLedger");
    WRITESCHET0(rt, when, amount, group, std::nullopt, debit, f - 2, m, daily.debit, daily.credit, category);
    use(rt, "MLedger");
    WRITESCHET0(rt, when, amount, group, std::nullopt, debit, f - 2, m, monthly.debit, monthly.credit, category);
  }
}

// Posts into the ledger table that is current on entry. The two change arguments go both ways: a
// row whose status is not "1" adds them, and on return they hold the change in this row's closing
// pair. An account missing from the chart leaves them untouched, so the next group still gets the
// last change.
void WRITESCHET0(Rt& rt, Date when, double amount, const std::string& account,
                 const std::optional<std::string>& code, bool debit, int level, int maxLevel,
                 double& debitChange, double& creditChange, const std::string& category) {
  AreaGuard guard(rt);
  const PostingTable target = postingTable(rt, when);
  WorkArea& row = target.row;
  const std::string& alias = target.alias;
  const std::string& dateKey = target.dateKey;
  when = target.when;

  const AccountInfo* info = chartLookup(rt, account);
  if (!info) return;
  const bool analytic = info->analytic && code.has_value();
  int width = 6;

  rt.engine.select(row.number());
  if (row.seek(Value(accountKey(account) + dateKey))) {
    lockRow(rt);
  } else {
    appendRow(rt);
    row.fieldPut("ID", Value(tables::XGUID(rt)));
    row.fieldPut("SCHET", Value(account));
    row.fieldPut("DATE", Value(when));
    row.fieldPut("PSCHET", Value(category));
    row.fieldPut("STATUS", Value(info->status));
  }
  const double before1 = number(row, "DT1"), beforeK1 = number(row, "KT1");
  if (info->status == "1") {
    addTo(row, debit ? "DT0" : "KT0", amount);
    addTo(row, debit ? "DT1" : "KT1", amount);
  } else {
    addTo(row, "DT0", debitChange);
    addTo(row, "DT1", debitChange);
    addTo(row, "KT0", creditChange);
    addTo(row, "KT1", creditChange);
  }
  raiseLevels(row, level, maxLevel);
  // Widths are noted on the summed amounts, before the netting below can shrink them.
  noteAmountWidth(rt, number(row, "DT0"));
  noteAmountWidth(rt, number(row, "KT0"));

  if (analytic) {
    WorkArea& an = use(rt, alias + "A");
    // The code is fitted to the field first, so that the key sought matches the key of a stored
    // row.
    const std::string fittedCode = fitToField(an, "CODE", *code);
    if (an.seek(Value(xbase::upper(pad16(account) + fittedCode) + dateKey))) {
      lockRow(rt);
    } else {
      appendRow(rt);
      an.fieldPut("SCHET", Value(account));
      an.fieldPut("CODE", Value(fittedCode));
      an.fieldPut("DATE", Value(when));
    }
    addTo(an, debit ? "DT0" : "KT0", amount);
    addTo(an, debit ? "DT1" : "KT1", amount);
    DBUNLOCK1(rt);
    width = codeWidth(fittedCode);
    rt.engine.select(row.number());
  }
  raiseCodeWidth(row, width);
  for (const auto& [d, k] : {std::pair{"DT0", "KT0"}, std::pair{"DT1", "KT1"}}) {
    double dv = number(row, d), kv = number(row, k);
    present(info->accountRule, dv, kv);
    row.fieldPut(d, Value(dv));
    row.fieldPut(k, Value(kv));
  }
  // Measured after netting: a netted row at 100 debit given a credit of 30 ends at 70 and 0, so
  // the group above receives -30 debit and no credit.
  debitChange = number(row, "DT1") - before1;
  creditChange = number(row, "KT1") - beforeK1;
  DBUNLOCK1(rt);
}

// Plan must stand on the account's row, since the analytic flag is read without a seek. Target
// rows that already exist stay as they are, so a second copy adds nothing.
void COPYANALIT(Rt& rt, const std::string& account, Date source, Date target) {
  AreaGuard guard(rt);
  if (!logical(use(rt, "Plan"), "ANALIT_Y_N")) return;
  WorkArea& an = use(rt, "MLedgerA");
  const std::string prefix = xbase::upper(pad16(account) + xbase::dtos(source));
  const std::string targetPrefix = xbase::upper(pad16(account) + xbase::dtos(target));
  if (!an.seek(Value(prefix))) return;
  while (!an.eof() && xbase::upper(pad16(text(an, "SCHET")) + xbase::dtos(date(an, "DATE"))) == prefix) {
    // The seek and the append below move the area, so the source row's values and number are taken
    // first.
    const uint32_t recno = an.recno();
    const std::string code = text(an, "CODE");
    const std::vector<Value> values = rowValues(an);
    const double d1 = number(an, "DT1"), k1 = number(an, "KT1");
    if (!an.seek(Value(targetPrefix + xbase::upper(code)))) {
      appendRow(rt);
      putRowValues(an, values);
      an.fieldPut("DATE", Value(target));
      an.fieldPut("DT", Value(0));
      an.fieldPut("KT", Value(0));
      putCarriedBalance(an, d1, k1);
      DBUNLOCK1(rt);
    }
    an.goTo(recno);
    an.skip(1);
  }
}

}  // namespace ledger
