// Period erasure: before the postings, the ledger is cleared from the start
// month on (every row for a full rebuild, the changed accounts' rows from
// their change month for an incremental one), with the correspondence rows
// and source links under every deleted ledger row; orphans are removed when
// the flag file asks for it, and duplicated monthly rows are removed.
#include <algorithm>

#include "ledger/FMain.h"
#include "ledger/ledger_support.h"
#include "platform/fs.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"

namespace ledger {

using namespace detail;

namespace {

constexpr int kDuplicateProbe = 100;

// Whether an incremental rebuild rewrites the row of `account` dated `when`:
// the account changed, and the row lies in or after both the first month
// posted and the account's change month (the postings cover exactly that
// range, so an older change date must not leave older rows to be added to).
bool rewritten(Rt& rt, const std::string& account, Date when, const std::string& startMonth) {
  const AccountInfo* info = chartLookup(rt, account);
  if (!info || info->lastUpd.empty()) return false;
  const std::string from = std::max(monthKey(info->lastUpd), startMonth);
  return monthKey(when) >= from;
}

// Whether `id` is the ID of a row of `alias`, looked up through its order ROWID.
bool hasRow(Rt& rt, std::string_view alias, const std::string& id) {
  WorkArea& parent = use(rt, alias);
  const std::string focus = requireOrder(parent, "ROWID");
  const bool found = parent.seek(Value(id));
  parent.setOrder(std::string_view(focus));
  return found;
}

void removeOrphans(Rt& rt, const char* family) {
  const std::string k = std::string(family) + "K", ka = std::string(family) + "KA", m = std::string(family) + "M";
  tables::PROGRESSUPDATE(rt);
  WorkArea& pairs = use(rt, ka);
  for (pairs.goTop(); !pairs.eof(); pairs.skip(1)) {
    const std::string parent = text(pairs, "PARENT_ID");
    if (hasRow(rt, k, parent)) continue;
    rt.engine.select(pairs.number());
    deleteRow(rt);
  }
  tables::PROGRESSUPDATE(rt);
  WorkArea& links = use(rt, m);
  for (links.goTop(); !links.eof(); links.skip(1)) {
    const std::string parent = text(links, "PARENT_ID");
    if (hasRow(rt, k, parent) || hasRow(rt, ka, parent)) continue;
    rt.engine.select(links.number());
    deleteRow(rt);
  }
}

void removeDuplicates(Rt& rt) {
  tables::PROGRESSUPDATE(rt);
  WorkArea& led = use(rt, "MLedger");
  const std::string focus = requireOrder(led, "Schet");
  led.goTop();
  std::string lastAccount = text(led, "SCHET");
  Date lastDate = date(led, "DATE");
  led.skip(1);
  bool duplicate = false;
  for (int visited = 1; !led.eof(); ++visited, led.skip(1)) {
    if (visited > kDuplicateProbe && !duplicate) break;
    const std::string account = text(led, "SCHET");
    const Date when = date(led, "DATE");
    if (when == lastDate && account == lastAccount) {
      duplicate = true;
      deleteRow(rt);
    }
    lastAccount = account;
    lastDate = when;
  }
  led.setOrder(std::string_view(focus));
}

// Deletes the correspondence rows under ledger row `id`, with their
// analytic correspondence rows and every source link.
void cascade(Rt& rt, const std::string& family, const std::string& id) {
  const bool monthly = family == "M";
  WorkArea& kor = use(rt, family + "LedgerK");
  WorkArea& pairs = rt.engine.select(family + "LedgerKA");
  rt.engine.select(kor.number());
  for (kor.seek(Value(id)); !kor.eof() && text(kor, "PARENT_ID") == id; kor.skip(1)) {
    const std::string korId = text(kor, "ID");
    deleteRow(rt);
    DELLEDGERM(rt, korId, monthly);
    rt.engine.select(pairs.number());
    for (pairs.seek(Value(korId)); !pairs.eof() && text(pairs, "PARENT_ID") == korId; pairs.skip(1)) {
      const std::string pairId = text(pairs, "ID");
      deleteRow(rt);
      DELLEDGERM(rt, pairId, monthly);
    }
    rt.engine.select(kor.number());
  }
}

void eraseLedgerRows(Rt& rt, const std::string& family, const std::string& startMonth, bool full, bool pack) {
  WorkArea& led = use(rt, family + "Ledger");
  const std::string focus = requireOrder(led, "Date");
  for (led.seek(Value(startMonth), true); !led.eof(); led.skip(1)) {
    if (!full && !rewritten(rt, text(led, "SCHET"), date(led, "DATE"), startMonth)) continue;
    const std::string id = text(led, "ID");
    deleteRow(rt);
    cascade(rt, family, id);
    rt.engine.select(led.number());
  }
  if (pack) MYPACK(rt);
  led.setOrder(std::string_view(focus));
}

void eraseAnalyticRows(Rt& rt, const std::string& family, const std::string& startMonth, bool full, bool pack) {
  WorkArea& an = use(rt, family + "LedgerA");
  const std::string focus = requireOrder(an, "Date");
  for (an.seek(Value(startMonth), true); !an.eof(); an.skip(1)) {
    if (!full && !rewritten(rt, text(an, "SCHET"), date(an, "DATE"), startMonth)) continue;
    deleteRow(rt);
  }
  if (pack) MYPACK(rt);
  an.setOrder(std::string_view(focus));
}

// The first month erased. Posting from the period start visits the whole
// journal, operations before the period included, so the rows of those
// months are erased too: otherwise every rebuild would add them again.
std::string eraseFromMonth(Rt& rt, Date start) {
  std::string month = monthKey(start);
  if (start != currBeg(rt) || !rt.engine.used("Main00")) return month;
  AreaGuard guard(rt);
  WorkArea& main = use(rt, "Main00");
  main.goTop();
  if (!main.eof()) month = std::min(month, monthKey(date(main, "DATAOPER")));
  return month;
}

}  // namespace

void ERASELEDGER(Rt& rt, Date start, bool full) {
  AreaGuard guard(rt);
  LedgerState& st = state(rt);
  const std::string month = monthKey(start);

  if (full && st.ledgerExclusive) {
    WorkArea& led = use(rt, "MLedger");
    const std::string focus = requireOrder(led, "Date");
    led.goTop();
    const std::string firstMonth = led.eof() ? std::string(6, ' ') : monthKey(date(led, "DATE"));
    led.setOrder(std::string_view(focus));
    if (month == monthKey(currBeg(rt)) && month == firstMonth) {
      rt.console.newLine(std::string(OEM("Очистка банка данных за период c ")) + dateText(rt, start) + " ");
      for (const char* name : {"MLedger", "MLedgerA", "MLedgerK", "MLedgerKA", "MLedgerM", "SLedger", "SLedgerA",
                               "SLedgerK", "SLedgerKA", "SLedgerM"}) {
        use(rt, name).zap();
      }
      return;
    }
  }

  rt.console.newLine((full ? OEM("Удаление записей в банке данных за период c ").str()
                           : OEM("Удаление записей в банке данных по заданныи счетам за период c ").str()) +
                     dateText(rt, start) + " ");

  const std::string flagFile = rt.engine.resolve(rt.textVar("V9_DBF_PATH") + "TempLedger21.txt");
  if (platform::fs::exists(flagFile)) {
    removeOrphans(rt, "MLedger");
    removeOrphans(rt, "SLedger");
    platform::fs::remove(flagFile);
  }

  removeDuplicates(rt);
  const bool pack = st.ledgerExclusive && full;
  const std::string from = eraseFromMonth(rt, start);
  eraseLedgerRows(rt, "M", from, full, pack);
  tables::PROGRESSUPDATE(rt);
  eraseAnalyticRows(rt, "M", from, full, pack);
  tables::PROGRESSUPDATE(rt);
  eraseLedgerRows(rt, "S", from, full, pack);
  tables::PROGRESSUPDATE(rt);
  eraseAnalyticRows(rt, "S", from, full, pack);
}

void DELLEDGERM(Rt& rt, const std::string& parentId, bool monthly) {
  AreaGuard guard(rt);
  WorkArea& links = use(rt, monthly ? "MLedgerM" : "SLedgerM");
  while (links.seek(Value(parentId))) deleteRow(rt);
}

void MYPACK(Rt& rt, std::optional<std::string_view> text) {
  if (text) rt.console.newLine(*text);
  else tables::PROGRESSUPDATE(rt);
  rt.engine.current().pack();
}

}  // namespace ledger
