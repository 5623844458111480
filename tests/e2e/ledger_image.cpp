/*
 * Turns the ledger tables of a directory into sorted text lines and compares two such sets. Each
 * family is read parents first: ledger rows, then correspondence rows, then analytic
 * correspondence rows, then links to operations. Each step leaves a map from record identifier to
 * readable key, and the next one uses it to replace a parent identifier with the parent's own
 * text. Bad identifiers and dangling links go to the problem list while reading carries on.
 */
#include "ledger_image.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "bank_tables.h"
#include "xbase/core/date.h"

namespace e2e {

std::string money(long long cents) { return std::to_string(cents); }

namespace {

// Each amount follows a "|" in hundredths, so 12.50 and 0 give "|1250|0". The order of the fields
// must match the one the model writes.
std::string amounts(const Row& r, std::initializer_list<const char*> fields) {
  std::string out;
  for (const char* f : fields) out += "|" + money(r.cents(f));
  return out;
}

std::string dateKey(xbase::Date d) { return d.empty() ? std::string(8, ' ') : xbase::dtos(d); }

// A blank identifier is reported as such and kept out of the set, so several blank rows do not
// also count as duplicates.
void ids(const TableRows& t, const std::string& name, std::vector<std::string>& problems) {
  std::set<std::string> seen;
  for (const Row& r : t.rows) {
    const std::string id = r.text("ID");
    if (blank(id)) problems.push_back(name + ": row " + std::to_string(r.recno) + " has no identifier");
    else if (!seen.insert(id).second) problems.push_back(name + ": identifier " + id + " used twice");
  }
}

}  // namespace

LedgerImage readLedgerImage(const std::string& dir, std::vector<std::string>& problems) {
  LedgerImage image;
  // Two prefixes with five tables each: the rows, "a", "k", "ka" and "m".
  for (const std::string fam : {"m", "s"}) {
    const std::string base = fam + "ledger";
    const TableRows rows = readTable(dir, base);
    const TableRows analytic = readTable(dir, base + "a");
    const TableRows corr = readTable(dir, base + "k");
    const TableRows corrA = readTable(dir, base + "ka");
    const TableRows links = readTable(dir, base + "m");
    ids(rows, base, problems);
    ids(corr, base + "k", problems);
    ids(corrA, base + "ka", problems);

    std::unordered_map<std::string, std::string> rowKey, corrKey, corrAKey;
    auto& lines = image[base];
    for (const Row& r : rows.rows) {
      const std::string key = r.text("SCHET") + "|" + dateKey(r.date("DATE"));
      // With a duplicate identifier the later row replaces the earlier one here; ids() has
      // reported it by then.
      rowKey[r.text("ID")] = key;
      lines.push_back(key + "|" + r.text("PSCHET") + "|" + r.text("STATUS") + "|" + r.text("LEVEL") + "|" +
                      std::to_string(static_cast<long long>(r.number("MAXLEVEL"))) + "|" +
                      std::to_string(static_cast<long long>(r.number("LENCODE"))) +
                      amounts(r, {"DT0", "KT0", "DT", "KT", "DT1", "KT1"}));
    }
    auto& alines = image[base + "a"];
    for (const Row& r : analytic.rows)
      alines.push_back(r.text("SCHET") + "|" + r.text("CODE") + "|" + dateKey(r.date("DATE")) +
                       amounts(r, {"DT0", "KT0", "DT", "KT", "DT1", "KT1"}));
    // A missing parent is reported and becomes "?", so the row still yields a line and shows up in
    // the comparison as well.
    auto parentOf = [&](const std::unordered_map<std::string, std::string>& keys, const Row& r, const std::string& table) {
      auto it = keys.find(r.text("PARENT_ID"));
      if (it != keys.end()) return it->second;
      problems.push_back(table + ": row " + std::to_string(r.recno) + " links to a missing parent " + r.text("PARENT_ID"));
      return std::string("?");
    };
    auto& klines = image[base + "k"];
    for (const Row& r : corr.rows) {
      // A row of account X on 31 January 2024 with counterpart Y becomes "[X|20240131]|Y", which
      // no longer depends on the identifiers a run happened to assign.
      const std::string key = "[" + parentOf(rowKey, r, base + "k") + "]|" + r.text("KORSCHET");
      corrKey[r.text("ID")] = key;
      klines.push_back(key + amounts(r, {"DT", "KT"}));
    }
    auto& kalines = image[base + "ka"];
    for (const Row& r : corrA.rows) {
      const std::string key = "[" + parentOf(corrKey, r, base + "ka") + "]|" + r.text("CODE") + "|" + r.text("KORCODE");
      corrAKey[r.text("ID")] = key;
      kalines.push_back(key + amounts(r, {"DT", "KT"}));
    }
    auto& mlines = image[base + "m"];
    for (const Row& r : links.rows) {
      const std::string parent = r.text("PARENT_ID");
      std::string key;
      // A link may point to either kind of correspondence row. The plain ones are tried first, and
      // the prefix "K" or "KA" keeps the two kinds apart in the text.
      if (auto it = corrKey.find(parent); it != corrKey.end()) key = "K[" + it->second + "]";
      else if (auto jt = corrAKey.find(parent); jt != corrAKey.end()) key = "KA[" + jt->second + "]";
      else {
        problems.push_back(base + "m: row " + std::to_string(r.recno) + " links to a missing parent " + parent);
        key = "?";
      }
      mlines.push_back(key + "|" + r.text("MAIN_ID"));
    }
  }
  // Sorting drops the record order and is what set_difference in compareImages relies on.
  for (auto& [name, lines] : image) std::sort(lines.begin(), lines.end());
  return image;
}

std::vector<std::string> compareImages(const LedgerImage& expected, const LedgerImage& actual, size_t limit) {
  std::vector<std::string> out;
  // The names of both sides are joined, so a table present on one side only is compared with an
  // empty list and all its lines are reported.
  std::set<std::string> names;
  for (const auto& [n, _] : expected) names.insert(n);
  for (const auto& [n, _] : actual) names.insert(n);
  static const std::vector<std::string> none;
  for (const std::string& n : names) {
    auto e = expected.count(n) ? &expected.at(n) : &none;
    auto a = actual.count(n) ? &actual.at(n) : &none;
    std::vector<std::string> missing, extra;
    // Repeated lines are counted: a line expected three times and found twice is missing once.
    std::set_difference(e->begin(), e->end(), a->begin(), a->end(), std::back_inserter(missing));
    std::set_difference(a->begin(), a->end(), e->begin(), e->end(), std::back_inserter(extra));
    if (missing.empty() && extra.empty()) continue;
    out.push_back(n + ": " + std::to_string(e->size()) + " rows expected, " + std::to_string(a->size()) + " found; " +
                  std::to_string(missing.size()) + " missing, " + std::to_string(extra.size()) + " unexpected");
    // The limit applies to missing and unexpected lines separately, so the default of 8 allows up
    // to 16 lines below a table's heading. The heading carries the full counts.
    for (size_t i = 0; i < missing.size() && i < limit; ++i) out.push_back("  - " + missing[i]);
    for (size_t i = 0; i < extra.size() && i < limit; ++i) out.push_back("  + " + extra[i]);
  }
  return out;
}

}  // namespace e2e
