// Turnover posting: one side of the current operation into both families
// (daily first, then monthly), for the account and every group above it,
// with its analytic row, correspondence rows and source links. Each row's
// closing pair is presented at once and the change this caused is handed
// to the next group up.
#include <algorithm>
#include <array>

#include "ledger/FMain.h"
#include "ledger/ledger_support.h"
#include "ledger/posting_thread.h"
#include "ledger/side_posting.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"

namespace ledger {

using namespace detail;

namespace {

const AccountGroups& accountGroups(Rt& rt, const std::string& account) {
  LedgerState& st = state(rt);
  char keyBytes[kAccountWidth];
  writeAccountKey(account, keyBytes);
  const std::string_view key(keyBytes, kAccountWidth);
  if (const auto it = st.groupsCache.find(key); it != st.groupsCache.end()) return it->second;
  AccountGroups g;
  WorkArea& hierarchy = use(rt, st.hierarchyAlias);
  if (hierarchy.seek(Value(std::string(key)))) {
    g.maxLevel = static_cast<int>(number(hierarchy, "MaxLevel"));
    for (int f = 3; f <= g.maxLevel + 1 && f <= AccountGroups::kMaxGroupField; ++f) {
      std::string& group = g.groups[static_cast<std::size_t>(f)];
      group = text(hierarchy, "Schet" + std::to_string(f - 1));
      g.groupInfo[static_cast<std::size_t>(f)] = blank(group) ? nullptr : chartLookup(rt, group);
    }
  }
  return st.groupsCache.emplace(std::string(key), std::move(g)).first->second;
}

// Fills the side from the hierarchy work table, the chart and the current
// Main00 row. False when the account is not in the chart.
bool gatherSide(Rt& rt, SidePosting& side, const std::string& account, const std::string& code,
                const std::string& korAccount, const std::string& korCode, bool debit) {
  const AccountInfo* info = chartLookup(rt, account);
  if (!info) return false;
  side.info = info;
  side.account = account;
  side.code = code;
  side.korAccount = korAccount;
  side.korCode = korCode;
  side.debit = debit;

  side.groups = &accountGroups(rt, account);
  WorkArea& main = use(rt, "Main00");
  side.when = date(main, "DATAOPER");
  side.amount = number(main, "SUMMA");
  return true;
}

// Main00's IDMAIN; an operation without one is given one first. A link must
// name its operation: one that cannot be locked for its identifier stops the
// run rather than leave a blank link.
std::string operationId(Rt& rt) {
  AreaGuard guard(rt);
  WorkArea& main = use(rt, "Main00");
  std::string id = text(main, "IDMAIN");
  if (!id.empty() && id[0] != ' ') return id;
  lockSharedRow(rt);
  main.fieldPut("IDMAIN", Value(tables::XGUID(rt)));
  main.unlock();
  return text(main, "IDMAIN");
}

// Stands the area on the row of `key` when it has one, else on the row just
// before the key, as seekOrBefore does. From the month the posting starts
// an account in on, the erasure left the account no row but the opening
// balance's at the first date posted, and the posting writes its rows in
// date order: so after `latest`, its latest row written so far (from the
// first date posted on), the account has no row, and a key at or after it
// needs no seek.
bool findRowOrBefore(WorkArea& a, LedgerState::LatestRow& latest, const std::string& dateKey, const Value& key) {
  if (latest.recno != 0 && dateKey >= latest.dateKey) {
    a.goTo(latest.recno);
    if (!a.eof() && !a.hidden()) return dateKey == latest.dateKey;
    latest = {};
  }
  return a.seekOrBefore(key);
}

// After the row of `when` was found or written (`appended`) at `recno`;
// whether it is the account's latest row and this posting appended it. A
// row dated before the first date posted is not taken: the opening
// balances' rows may follow it unseen. Outside a posting nothing is taken.
bool noteLatest(Rt& rt, LedgerState::LatestRow& latest, Date when, bool monthly, const std::string& dateKey,
                uint32_t recno, bool appended) {
  const Date from = state(rt).postingFrom;
  if (from.empty() || when < (monthly ? xbase::eom(from) : from)) return false;
  if (latest.recno == 0 || dateKey > latest.dateKey) latest = {dateKey, recno, appended};
  return latest.recno == recno && latest.appended;
}

// The rows known to lie under the row at `recno`, an account's latest row
// that this posting appended; a new latest row starts with none.
KnownRows& rowsUnder(Rt& rt, bool monthly, const AccountInfo& info, uint32_t recno) {
  LedgerState::NewParent& parent = state(rt).newParents[monthly][&info];
  if (parent.recno != recno) {
    parent.recno = recno;
    parent.rows.clear();
  }
  return parent.rows;
}

// A row under a new parent, when the posting knows every row there.
struct KnownRow {
  KnownRows* rows = nullptr;  // none: the row is sought
  uint32_t entry = 0;
};

// Stands `area` on the row with key `keyText`: a known row is gone to
// directly, other rows are sought. False when there is none.
bool findChildRow(WorkArea& area, KnownRow known, std::string&& keyText) {
  if (!known.rows) return area.seek(Value(std::move(keyText)));
  const uint32_t recno = known.rows->recno(known.entry);
  if (recno == 0) return false;
  area.goTo(recno);
  return !area.eof() && !area.hidden();
}

LedgerState::LatestRow& latestAnalyticRow(Rt& rt, bool monthly, std::string_view prefix) {
  auto& rows = state(rt).latestAnalyticRows[monthly];
  if (const auto it = rows.find(prefix); it != rows.end()) return it->second;
  return rows.emplace(std::string(prefix), LedgerState::LatestRow{}).first->second;
}

// The code a side's analytic rows are keyed by: an analytic account's code
// without its trailing dashes, else the code as given.
std::string ownCodeOf(Rt& rt, const AccountInfo& info, std::optional<std::string_view> code) {
  const std::string given(code.value_or(std::string_view()));
  return info.analytic && code ? tables::TRANCODE(rt, given) : given;
}

}  // namespace

void WRITESCHETS(Rt& rt, const std::string& account, const std::string& code, const std::string& korAccount,
                 const std::string& korCode, bool debit) {
  if (blank(account)) return;
  AreaGuard guard(rt);
  PostingThread* helper = state(rt).postingThread;
  // Through a plain pointer, kept to the process's end: a thread-local
  // object with a destructor may be destroyed after its storage as a thread
  // of the Windows build ends.
  thread_local SidePosting* scratch = nullptr;
  if (!helper && !scratch) scratch = new SidePosting;
  SidePosting& side = helper ? helper->nextSide() : *scratch;
  if (!gatherSide(rt, side, account, code, korAccount, korCode, debit)) return;
  if (!helper) {
    postSide(rt, side, false);
    postSide(rt, side, true);
    return;
  }
  // The helper threads link to the operation and write no journal row.
  side.operationId = operationId(rt);
  helper->commitSide();
}

void detail::postSide(Rt& rt, const SidePosting& side, bool monthly, WrittenRow* rowsOnly) {
  const char* family = monthly ? "MLedger" : "SLedger";
  const AccountGroups& g = *side.groups;
  const int m = g.maxLevel;
  Pair change;
  use(rt, family);
  WRITESCHET(rt, side.when, side.amount, side.account, *side.info, side.code,
             rowsOnly ? std::nullopt : std::optional<std::string_view>(side.korAccount), side.korCode, side.debit, m,
             m, change.debit, change.credit, side.info->category, rowsOnly);
  for (int f = std::min(m + 1, AccountGroups::kMaxGroupField); f >= 3; --f) {
    const AccountInfo* groupInfo = g.groupInfo[static_cast<std::size_t>(f)];
    if (!groupInfo) continue;
    use(rt, family);
    WRITESCHET(rt, side.when, side.amount, g.groups[static_cast<std::size_t>(f)], *groupInfo, std::nullopt,
               std::nullopt, std::nullopt, side.debit, f - 2, m, change.debit, change.credit, side.info->category);
  }
}

void detail::postCorrespondence(Rt& rt, const SidePosting& side, bool monthly) {
  writeCorrespondence(rt, monthly ? "MLedger" : "SLedger", monthly, *side.info, monthly ? side.monthlyRow : side.row,
                      side.korAccount, ownCodeOf(rt, *side.info, side.code), side.korCode, side.amount, side.debit);
}

void WRITESCHET(Rt& rt, Date when, double amount, const std::string& account, const AccountInfo& info,
                std::optional<std::string_view> code,
                std::optional<std::string_view> korAccount, std::optional<std::string_view> korCode, bool debit,
                int level, int maxLevel, double& debitChange, double& creditChange, const std::string& category,
                WrittenRow* rowOut) {
  AreaGuard guard(rt);
  const PostingTable target = postingTable(rt, when);
  WorkArea& row = target.row;
  const std::string& alias = target.alias;
  const std::string& dateKey = target.dateKey;
  when = target.when;

  const bool analytic = info.analytic && code.has_value();
  const std::string ownCode = ownCodeOf(rt, info, code);

  // The ledger row of the account and date.
  rt.engine.select(row.number());
  const Value key(accountKey(account, dateKey));
  const std::string_view acct = std::string_view(key.text()).substr(0, kAccountWidth);
  LedgerState::LatestRow& latest = state(rt).latestRows[target.monthly][&info];
  const bool found = findRowOrBefore(row, latest, dateKey, key);
  if (found) {
    lockRow(rt);
  } else {
    const Pair prev = previousClosing(row, acct, [](WorkArea& a) { return accountKey(text(a, "SCHET")); });
    appendRow(rt);
    row.fieldPut("ID", Value(tables::XGUID(rt)));
    row.fieldPut("SCHET", Value(account));
    row.fieldPut("DATE", Value(when));
    row.fieldPut("PSCHET", Value(category));
    row.fieldPut("STATUS", Value(info.status));
    putCarriedBalance(row, prev.debit, prev.credit);
  }
  const bool newLatest = noteLatest(rt, latest, when, target.monthly, dateKey, row.recno(), !found);
  const double before1 = number(row, "DT1"), beforeK1 = number(row, "KT1");
  addTo(row, debit ? "DT" : "KT", amount);
  raiseLevels(row, level, maxLevel);
  // DT1 and KT1 are still the values read above.
  for (const char* f : {"DT0", "DT", "KT0", "KT"}) noteAmountWidth(rt, number(row, f));
  noteAmountWidth(rt, before1);
  noteAmountWidth(rt, beforeK1);

  if (analytic) {
    WorkArea& an = use(rt, alias + "A");
    const std::string fittedCode = fitToField(an, "CODE", ownCode);
    const std::string prefix = xbase::upper(pad16(account) + fittedCode);
    LedgerState::LatestRow& latestAnalytic = latestAnalyticRow(rt, target.monthly, prefix);
    const bool analyticFound = findRowOrBefore(an, latestAnalytic, dateKey, Value(prefix + dateKey));
    if (analyticFound) {
      lockRow(rt);
    } else {
      const Pair prev = previousClosing(an, prefix, [](WorkArea& a) {
        return xbase::upper(pad16(text(a, "SCHET")) + text(a, "CODE"));
      });
      appendRow(rt);
      an.fieldPut("SCHET", Value(account));
      an.fieldPut("CODE", Value(fittedCode));
      an.fieldPut("DATE", Value(when));
      putCarriedBalance(an, prev.debit, prev.credit);
    }
    noteLatest(rt, latestAnalytic, when, target.monthly, dateKey, an.recno(), !analyticFound);
    const int width = codeWidth(fittedCode);
    const double ad1 = number(an, "DT1"), ak1 = number(an, "KT1");
    addTo(an, debit ? "DT" : "KT", amount);
    addTo(an, debit ? "DT1" : "KT1", amount);
    double d = number(an, "DT1"), k = number(an, "KT1");
    present(info.analyticRule, d, k);
    an.fieldPut("DT1", Value(d));
    an.fieldPut("KT1", Value(k));
    const double adch = number(an, "DT1") - ad1, akch = number(an, "KT1") - ak1;
    DBUNLOCK1(rt);
    rt.engine.select(row.number());
    addTo(row, "DT1", adch);
    addTo(row, "KT1", akch);
    raiseCodeWidth(row, width);
  } else if (info.status == "1") {
    addTo(row, debit ? "DT1" : "KT1", amount);
  } else {
    addTo(row, "DT1", debitChange);
    addTo(row, "KT1", creditChange);
  }
  double d = number(row, "DT1"), k = number(row, "KT1");
  present(info.accountRule, d, k);
  row.fieldPut("DT1", Value(d));
  row.fieldPut("KT1", Value(k));
  debitChange = number(row, "DT1") - before1;
  creditChange = number(row, "KT1") - beforeK1;
  WrittenRow written{text(row, "ID"), row.recno(), newLatest};
  DBUNLOCK1(rt);

  if (korAccount)
    writeCorrespondence(rt, alias, target.monthly, info, written, *korAccount, ownCode, korCode, amount, debit);
  if (rowOut) *rowOut = std::move(written);
}

void detail::writeCorrespondence(Rt& rt, std::string_view family, bool monthly, const AccountInfo& info,
                                 const WrittenRow& parent, std::string_view korAccount, const std::string& ownCode,
                                 std::optional<std::string_view> korCode, double amount, bool debit) {
  AreaGuard guard(rt);
  const std::string alias(family);
  const std::string& rowId = parent.id;
  // Correspondence row against the other side's account, and its link.
  WorkArea& kor = use(rt, alias + "K");
  std::string korKeyText;
  korKeyText.reserve(rowId.size() + kAccountWidth);
  korKeyText = rowId;
  appendUpperFitted(korKeyText, kor, "KORSCHET", korAccount);
  KnownRow knownKor;
  if (parent.newLatest) {
    knownKor.rows = &rowsUnder(rt, monthly, info, parent.recno);
    knownKor.entry = knownKor.rows->entry(KnownRows::kTop, std::string_view(korKeyText).substr(rowId.size()));
  }
  if (findChildRow(kor, knownKor, std::move(korKeyText))) {
    lockRow(rt);
  } else {
    appendRow(rt);
    kor.fieldPut("ID", Value(tables::XGUID(rt)));
    kor.fieldPut("PARENT_ID", Value(rowId));
    kor.fieldPut("KORSCHET", Value(std::string(korAccount)));
    if (knownKor.rows) knownKor.rows->recno(knownKor.entry) = kor.recno();
  }
  addTo(kor, debit ? "DT" : "KT", amount);
  const std::string korId = text(kor, "ID");
  DBUNLOCK1(rt);
  ADDLEDGERM(rt, korId, monthly);

  const std::string_view otherCode = korCode.value_or(std::string_view());
  if (blank(ownCode) && blank(otherCode)) return;
  // Analytic correspondence row for the code pair, and its link.
  WorkArea& pairs = use(rt, alias + "KA");
  const std::string otherOwnCode = tables::TRANCODE(rt, otherCode);
  std::string pairKeyText = korId;
  appendUpperFitted(pairKeyText, pairs, "CODE", ownCode);
  appendUpperFitted(pairKeyText, pairs, "KORCODE", otherOwnCode);
  // Under a known correspondence row every analytic row is known too.
  KnownRow knownPair;
  if (knownKor.rows) {
    knownPair.rows = knownKor.rows;
    knownPair.entry = knownKor.rows->entry(knownKor.entry, std::string_view(pairKeyText).substr(korId.size()));
  }
  if (findChildRow(pairs, knownPair, std::move(pairKeyText))) {
    lockRow(rt);
  } else {
    appendRow(rt);
    pairs.fieldPut("PARENT_ID", Value(korId));
    pairs.fieldPut("ID", Value(tables::XGUID(rt)));
    pairs.fieldPut("CODE", Value(fitToField(pairs, "CODE", ownCode)));
    pairs.fieldPut("KORCODE", Value(fitToField(pairs, "KORCODE", otherOwnCode)));
    if (knownPair.rows) knownPair.rows->recno(knownPair.entry) = pairs.recno();
  }
  addTo(pairs, debit ? "DT" : "KT", amount);
  const std::string pairId = text(pairs, "ID");
  ADDLEDGERM(rt, pairId, monthly);
  rt.engine.select(pairs.number());
  DBUNLOCK1(rt);
}

void ADDLEDGERM(Rt& rt, const std::string& parentId, bool monthly) {
  AreaGuard guard(rt);
  const std::string* given = state(rt).operationId;
  std::string idMain = given ? *given : operationId(rt);
  WorkArea& links = use(rt, monthly ? "MLedgerM" : "SLedgerM");
  appendRow(rt);
  links.fieldPut("PARENT_ID", Value(parentId));
  links.fieldPut("MAIN_ID", Value(std::move(idMain)));
  DBUNLOCK1(rt);
}

}  // namespace ledger
