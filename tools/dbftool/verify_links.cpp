// The correspondence rows and source links of one ledger family.
#include <algorithm>

#include "verify_checks.h"

namespace dbftool::verify {

namespace {

bool contains(const std::vector<Key>& sorted, const Key& k) { return std::binary_search(sorted.begin(), sorted.end(), k); }

// The ledger row an identifier names: its position in Family::rows, -1 for
// a total row, -2 for none.
int rowNamed(const Family& f, const Key& id) {
  auto it = std::lower_bound(f.rowIds.begin(), f.rowIds.end(), std::make_pair(id, -1));
  return it != f.rowIds.end() && it->first == id ? it->second : -2;
}

// Correspondence rows: each names its ledger row, and the rows of an
// account's own ledger row add up to that row's turnovers (group rows and
// rows carried into a month have none). Returns their identifiers, sorted.
std::vector<Key> checkCorrespondence(const std::string& dir, const Family& f, const Chart& chart, Findings& out) {
  TableScan t(dir, std::string(f.prefix()) + "k");
  const int fId = t.field("ID"), fParent = t.field("PARENT_ID"), fDebit = t.field("DT"), fCredit = t.field("KT");
  std::vector<Key> ids;
  ids.reserve(t.count());
  std::vector<Turnover> sums(f.rows.size());
  while (t.next()) {
    ids.push_back(makeKey(t.text(fId)));
    const Key parent = makeKey(t.text(fParent));
    const int row = rowNamed(f, parent);
    if (row < 0) {
      out.fact(f.corr(), "", "", 0, "PARENT_ID " + keyText(parent) + " names no row of " + f.prefix(), t.recno());
      continue;
    }
    sums[static_cast<size_t>(row)].debit += t.cents(fDebit);
    sums[static_cast<size_t>(row)].credit += t.cents(fCredit);
  }
  for (size_t i = 0; i < f.rows.size(); ++i) {
    const LedgerRow& r = f.rows[i];
    const Account& a = chart[r.account];
    if (!a.inChart || a.isGroup()) continue;
    const std::string basis = std::string("its rows in ") + f.prefix() + "k";
    out.amount(f.ledger(), a.code, "", r.date, "debit turnover", r.b.debit, sums[i].debit, basis, r.recno);
    out.amount(f.ledger(), a.code, "", r.date, "credit turnover", r.b.credit, sums[i].credit, basis, r.recno);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Analytic correspondence rows: each names a correspondence row. Returns
// their identifiers, sorted.
std::vector<Key> checkAnalyticCorrespondence(const std::string& dir, const Family& f, const std::vector<Key>& corr,
                                             Findings& out) {
  TableScan t(dir, std::string(f.prefix()) + "ka");
  const int fId = t.field("ID"), fParent = t.field("PARENT_ID");
  std::vector<Key> ids;
  ids.reserve(t.count());
  while (t.next()) {
    ids.push_back(makeKey(t.text(fId)));
    const Key parent = makeKey(t.text(fParent));
    if (!contains(corr, parent))
      out.fact(f.corrAnalytic(), "", "", 0,
               "PARENT_ID " + keyText(parent) + " names no row of " + f.prefix() + "k", t.recno());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

size_t checkLinks(const std::string& dir, const Family& f, const Chart& chart, const Journal& journal, Findings& out) {
  const std::string base = f.prefix();
  const std::vector<Key> corr = checkCorrespondence(dir, f, chart, out);
  const std::vector<Key> corrAnalytic = checkAnalyticCorrespondence(dir, f, corr, out);
  std::vector<Key> operations;  // MAIN_ID of every link
  {
    TableScan t(dir, base + "m");
    const int fParent = t.field("PARENT_ID"), fMain = t.field("MAIN_ID");
    operations.reserve(t.count());
    while (t.next()) {
      const Key parent = makeKey(t.text(fParent));
      if (!contains(corr, parent) && !contains(corrAnalytic, parent))
        out.fact(f.links(), "", "", 0,
                 "PARENT_ID " + keyText(parent) + " names no row of " + base + "k or " + base + "ka", t.recno());
      operations.push_back(makeKey(t.text(fMain)));
    }
  }
  std::sort(operations.begin(), operations.end());
  // Merge the links' operations with the journal's, both sorted by identifier.
  const auto& ops = journal.operations;
  size_t l = 0, o = 0;
  while (l < operations.size() || o < ops.size()) {
    const bool fromLinks = o >= ops.size() || (l < operations.size() && operations[l] < ops[o].id);
    const Key id = fromLinks ? operations[l] : ops[o].id;
    size_t linked = 0;
    while (l < operations.size() && operations[l] == id) ++l, ++linked;
    if (fromLinks) {
      out.fact(f.links(), "", "", 0,
               std::to_string(linked) + (linked == 1 ? " link names" : " links name") + " MAIN_ID " + keyText(id) +
                   ", which is no live operation of the journal");
      continue;
    }
    int expected = 0;
    const OperationLinks& first = ops[o];
    while (o < ops.size() && ops[o].id == id) expected += ops[o++].expected;
    if (static_cast<int>(linked) != expected)
      out.fact(f.links(), "", "", first.date,
               "operation " + keyText(id) + " (record " + std::to_string(first.recno) + " of main) has " +
                   std::to_string(linked) + (linked == 1 ? " link" : " links") + ", its postings need " +
                   std::to_string(expected));
  }
  return corr.size() + corrAnalytic.size() + operations.size();
}

}  // namespace dbftool::verify
