// The rows an incremental posting carries its balances from, taken in one
// pass over each order before the posting starts.
//
// The erasure left every account it posts no row from its change month on,
// so the row its first posting finds by seeking the account and date (the
// row itself, else the one just before) is simply the account's last live
// row. Found by a seek, each such row would cost more than its share: once
// the posting has appended rows, a seek first applies every index change
// queued so far, one entry at a time, and the first posting of each account
// and of each analytic code comes at a different moment. One pass over the
// order while nothing is queued finds all of them at once.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger_support.h"
#include "ledger/rebuild_run.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"

namespace ledger::detail {

namespace {

constexpr std::size_t kDateKeyWidth = 8;

// Whether the area has an order in focus keyed by `expected` (upper case,
// no blanks).
bool keyedBy(WorkArea& a, std::string_view expected) {
  if (a.orderFocus() <= 0) return false;
  std::string key;
  for (char c : a.orderKey(a.orderFocus()))
    if (c != ' ') key += static_cast<char>(xbase::upper1251(static_cast<uint8_t>(c)));
  return key == expected;
}

// Each key prefix's last live row in the order in focus, as the posting's
// own seek of the prefix and a later date would find it, with its date key.
// A prefix whose last date holds more than one live row is left out: a seek
// of that date and one of a later date stand on different rows of the two.
// `prefixOf` gives a row's prefix as the posting compares it.
struct LastRow {
  std::string prefix;
  std::string dateKey;
  uint32_t recno = 0;
};

template <typename PrefixOf>
std::vector<LastRow> lastLiveRows(WorkArea& a, std::size_t prefixWidth, PrefixOf prefixOf) {
  // Every prefix in the order; runs of keys may come in any order.
  std::vector<std::string> prefixes;
  bool shaped = true;
  a.forEachKeyRun([&](const xbase::KeyRun& run) {
    if (run.keyLen != prefixWidth + kDateKeyWidth) {
      shaped = false;
      return;
    }
    for (std::size_t i = 0; i < run.count; ++i) {
      const std::string_view prefix = run.key(i).substr(0, prefixWidth);
      if (prefixes.empty() || prefixes.back() != prefix) prefixes.emplace_back(prefix);
    }
  });
  std::vector<LastRow> out;
  if (!shaped) return out;
  std::sort(prefixes.begin(), prefixes.end());
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  const std::string afterEveryDate(kDateKeyWidth, '9');
  for (const std::string& prefix : prefixes) {
    a.seekOrBefore(Value(prefix + afterEveryDate));
    if (a.bof() || a.eof() || prefixOf(a) != prefix) continue;
    LastRow last{prefix, xbase::dtos(date(a, "DATE")), a.recno()};
    a.skip(-1);
    if (!a.bof() && !a.eof() && prefixOf(a) == prefix && xbase::dtos(date(a, "DATE")) == last.dateKey) continue;
    out.push_back(std::move(last));
  }
  return out;
}

}  // namespace

void takeLatestRows(Rt& rt, const std::string& family, bool monthly) {
  LedgerState& st = state(rt);
  if (!st.ledgerExclusive) return;
  AreaGuard guard(rt);
  // The posting seeks in the order each table stands in; only an order
  // keyed as expected is read here.
  WorkArea& rows = use(rt, family);
  if (keyedBy(rows, "UPPER(SCHET)+DTOS(DATE)")) {
    const auto prefixOf = [](WorkArea& r) { return accountKey(text(r, "SCHET")); };
    for (const LastRow& last : lastLiveRows(rows, fieldWidth(rows, requireField(rows, "SCHET")), prefixOf)) {
      if (const AccountInfo* info = chartLookup(rt, last.prefix))
        st.latestRows[monthly][info] = {last.dateKey, last.recno, false};
    }
  }
  WorkArea& analytic = use(rt, family + "A");
  if (keyedBy(analytic, "UPPER(SCHET+CODE)+DTOS(DATE)")) {
    const std::size_t width =
        fieldWidth(analytic, requireField(analytic, "SCHET")) + fieldWidth(analytic, requireField(analytic, "CODE"));
    const auto prefixOf = [](WorkArea& r) { return xbase::upper(pad16(text(r, "SCHET")) + text(r, "CODE")); };
    for (const LastRow& last : lastLiveRows(analytic, width, prefixOf))
      st.latestAnalyticRows[monthly][last.prefix] = {last.dateKey, last.recno, false};
  }
}

}  // namespace ledger::detail
