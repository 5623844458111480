// The correspondence rows and source links of one ledger family.
#include <algorithm>

#include "verify_checks.h"

namespace dbftool::verify {

namespace {

bool contains(const std::vector<Key>& sorted, const Key& k) { return std::binary_search(sorted.begin(), sorted.end(), k); }

// Reads a correspondence table: its row identifiers (sorted), each row's
// parent looked up among `parents`.
std::vector<Key> readCorrespondence(const std::string& dir, const std::string& name, Where w,
                                    const std::vector<Key>& parents, const std::string& parentTable, Findings& out) {
  TableScan t(dir, name);
  const int fId = t.field("ID"), fParent = t.field("PARENT_ID");
  std::vector<Key> ids;
  ids.reserve(t.count());
  while (t.next()) {
    ids.push_back(makeKey(t.text(fId)));
    const Key parent = makeKey(t.text(fParent));
    if (!contains(parents, parent))
      out.fact(w, "", "", 0, "PARENT_ID " + keyText(parent) + " names no row of " + parentTable, t.recno());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

size_t checkLinks(const std::string& dir, const Family& f, const Journal& journal, Findings& out) {
  const std::string base = f.prefix();
  const std::vector<Key> corr = readCorrespondence(dir, base + "k", f.corr(), f.rowIds, f.prefix(), out);
  const std::vector<Key> corrAnalytic =
      readCorrespondence(dir, base + "ka", f.corrAnalytic(), corr, base + "k", out);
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
