/*
 * Fills a verdict for one table by opening the table, then its index, then taking the tags one at
 * a time. A tag's tree problems and expression problems go in first, and only a tag with neither
 * has its entries compared with keys built afresh from the records. One RecordEnv serves all tags,
 * and its record buffer is shared state: it is blanked before a tag's expressions are compiled and
 * reloaded for each record. Exceptions become verdict text at the narrowest level that can hold
 * them, so a failing tag does not stop the tags after it. The remaining functions turn a verdict
 * into lines and pair tables with index files by name.
 */
#include "xbase/cdx/record_check.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "platform/file.h"
#include "xbase/cdx/index_check.h"
#include "xbase/cdx/index_file.h"
#include "xbase/cdx/key_maker.h"
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"
#include "xbase/dbf/dbf_header.h"
#include "xbase/dbf/table.h"

namespace xbase {

namespace fs = std::filesystem;

const char* cdxCheckPartName(CdxCheckPart part) { return part == CdxCheckPart::Keys ? "keys" : "structure"; }

// A verdict with neither a failure nor tags is ok, because all_of holds for an empty list.
bool CdxTableVerdict::ok() const {
  if (!failure.empty()) return false;
  return std::all_of(tags.begin(), tags.end(), [](const CdxTagVerdict& t) { return t.ok(); });
}

// A failure of the whole file counts against the structure alone. For a table that did not open,
// sound(Keys) is therefore true while ok() is false.
bool CdxTableVerdict::sound(CdxCheckPart part) const {
  if (part == CdxCheckPart::Structure && !failure.empty()) return false;
  return std::none_of(tags.begin(), tags.end(), [part](const CdxTagVerdict& t) { return !t.ok() && t.part == part; });
}

namespace {

// Expressions read the record loaded last.
class RecordEnv : public ExprEnv {
 public:
  // The buffer takes its size from the table's record length before blank() writes into it, and
  // both blank() and load() rely on that size.
  explicit RecordEnv(Table& t) : table_(t), record_(t.recordLength()) { blank(); }

  // The blank record, on which a tag's key type and length are found.
  void blank() {
    table_.blankRecord(record_.data());
    recno_ = 0;
  }
  // Overwrites the one buffer that recordBuffer() and memoText() read, so values of the previous
  // record must be used before the next load.
  void load(uint32_t recno) {
    table_.read(recno, record_.data());
    recno_ = recno;
  }

  std::string_view tableName() const override { return table_.path(); }
  int fieldIndex(std::string_view name) const override { return table_.fieldIndex(name); }
  const FieldDesc& field(int index) const override { return table_.fields().at(static_cast<size_t>(index)); }
  const uint8_t* recordBuffer() const override { return record_.data(); }
  uint32_t recno() const override { return recno_; }
  std::string memoText(int index) const override { return table_.readMemo(record_.data(), index); }
  // Other tables and memory variables are not on offer, and the date is a default one, so a result
  // does not depend on the day of the run.
  ExprEnv* other(std::string_view) const override { return nullptr; }
  const Value* memvar(std::string_view) const override { return nullptr; }
  Date today() const override { return {}; }

 private:
  Table& table_;
  std::vector<uint8_t> record_;
  uint32_t recno_ = 0;
};

using Entry = std::pair<std::string, uint32_t>;  // key bytes, recno

// The first problem of a tag is its failure; the rest are counted.
void addProblem(CdxTagVerdict& verdict, CdxCheckPart part, const std::string& text) {
  if (verdict.failure.empty()) {
    verdict.failure = cdxPrintable(text);
    verdict.part = part;
  } else {
    ++verdict.moreProblems;
  }
}

// Compares a sound tag's entries with its table's records.
class TagChecker {
 public:
  TagChecker(CdxTag& tag, CdxTagVerdict& verdict) : tag_(tag), verdict_(verdict) {}

  // Everything a TagChecker reports belongs to the keys part; structural problems are added by
  // checkTags before a checker exists.
  void problem(const std::string& text) { addProblem(verdict_, CdxCheckPart::Keys, text); }

  // The tag's entries in ascending order, as the leaves hold them.
  std::vector<Entry> entries(uint64_t expectedCount) {
    std::vector<Entry> out;
    // A count too large to reserve throws here, and checkTags records that as a failure of this
    // tag.
    out.reserve(static_cast<size_t>(expectedCount));
    CdxIndex::ReadScope scope(tag_.file());
    CdxPos p = tag_.firstPos();
    for (bool more = p.valid(); more; more = tag_.nextPos(p)) {
      // Bounds the walk by the expected count, so a leaf chain that leads back to itself cannot
      // fill memory.
      if (out.size() > expectedCount) tag_.file().damaged("tag " + tag_.name() + ": more keys than its leaves hold");
      Entry e;
      tag_.entryAt(p, e.first, e.second);
      out.push_back(std::move(e));
    }
    return out;
  }

  // Compares the entries with the keys the records give. `expected[r]` is
  // record r's key, absent when the FOR condition excludes the record.
  void compare(std::vector<Entry> actual, const std::vector<std::optional<std::string>>& expected) {
    // Slot 0 of `expected` stands for no record, as record numbers start at 1: 100 records make
    // 101 slots. The vector must hold at least that slot.
    const uint32_t records = static_cast<uint32_t>(expected.size() - 1);
    // Sorting by key and then record number puts equal entries side by side for the duplicate
    // scan. It also means that, of several records under one unique key, the lowest is taken as
    // the holder.
    std::sort(actual.begin(), actual.end());
    for (size_t i = 1; i < actual.size(); ++i)
      if (actual[i] == actual[i - 1]) problem("record " + std::to_string(actual[i].second) + " indexed twice");
    // Three copies of an entry have given two problems by now; with one copy left, the checks
    // below judge the entry once.
    actual.erase(std::unique(actual.begin(), actual.end()), actual.end());

    // Each entry must stand for its record's present key.
    std::map<std::string, uint32_t> heldByUnique;  // unique tags: key -> recno holding it
    std::vector<bool> indexed(expected.size(), false);
    for (const Entry& e : actual) {
      const uint32_t r = e.second;
      // Must come before any use of expected[r]: with 100 records, an entry for record 101 would
      // read past the end.
      if (r == 0 || r > records) {
        problem("key " + shown(e.first) + " points at record " + std::to_string(r) + " of " + std::to_string(records));
        continue;
      }
      if (!expected[r]) {
        problem("record " + std::to_string(r) + " indexed though the FOR condition excludes it");
        continue;
      }
      // The record stays unmarked in `indexed`, so a stale key usually gives two problems: this
      // one, and the present key reported missing below, unless another entry holds it.
      if (*expected[r] != e.first) {
        problem("record " + std::to_string(r) + " indexed under " + shown(e.first) + ", its key is " +
                shown(*expected[r]));
        continue;
      }
      if (tag_.unique()) {
        // emplace leaves an existing holder in place, so `it` names the first record and `r` the
        // later one.
        auto [it, fresh] = heldByUnique.emplace(e.first, r);
        if (!fresh) {
          problem("unique key " + shown(e.first) + " held by records " + std::to_string(it->second) + " and " +
                  std::to_string(r));
          continue;
        }
      }
      indexed[r] = true;
    }

    // Each admitted record must be there (unique tags: its key value).
    for (uint32_t r = 1; r <= records; ++r) {
      if (!expected[r] || indexed[r]) continue;
      // A unique tag needs just one record per key value. If records 4 and 9 share a key and the
      // entry points at 9, record 4 is not missing.
      if (tag_.unique() && heldByUnique.count(*expected[r])) continue;
      // Marks the value as dealt with, so a unique key absent for records 4 and 9 is reported
      // once, for record 4.
      if (tag_.unique()) heldByUnique.emplace(*expected[r], r);
      problem("key " + shown(*expected[r]) + " of record " + std::to_string(r) + " missing");
    }
  }

  // Runs after compare(), so that the first detail found is already in the failure and can follow
  // the count, as in "99 keys, expected 100; key ... missing". It does not raise moreProblems.
  void countMismatch(size_t have, size_t want) {
    // Put the count first: it is the plainest summary of what is wrong.
    std::string text = std::to_string(have) + " keys, expected " + std::to_string(want);
    if (!verdict_.failure.empty()) {
      verdict_.failure = text + "; " + verdict_.failure;
    } else {
      verdict_.failure = std::move(text);
      verdict_.part = CdxCheckPart::Keys;
    }
  }

 private:
  std::string shown(const std::string& key) const { return cdxShownKey(key, tag_.type()); }

  CdxTag& tag_;
  CdxTagVerdict& verdict_;
};

// The key type a tag's expression gives, character when it cannot be
// compiled (the tag then fails on its own).
CdxIndex::Options indexOptions(RecordEnv& env) {
  CdxIndex::Options o;
  o.shared = true;
  o.readOnly = true;
  // 16 << 20 is 16777216 bytes, or 16 MiB.
  o.cacheBytes = size_t{16} << 20;
  o.collation = &Collation::ru1251();
  // The callback holds `env` by reference, so the environment must outlive the index these options
  // open.
  o.keyType = [&env](const std::string& expr, uint16_t) {
    try {
      return CdxKeyMaker(expr, "", env).type();
    } catch (const Error&) {
      return CdxKeyType::Character;
    }
  };
  return o;
}

std::string statusText(platform::OpenStatus s) {
  switch (s) {
    case platform::OpenStatus::NotFound: return "file not found";
    case platform::OpenStatus::SharingViolation: return "file in exclusive use elsewhere";
    case platform::OpenStatus::AccessDenied: return "access denied";
    default: return "cannot be opened";
  }
}

// The keys of a sound tag against the records of the table.
void compareKeys(CdxTag& tag, RecordEnv& env, uint32_t records, CdxTagVerdict& verdict) {
  // Needs a tag without structural problems. Builds the expected key of every record first, then
  // reads the tag's entries, so both sides are in memory at once.
  TagChecker checker(tag, verdict);
  env.blank();
  const CdxKeyMaker maker(tag.keyExpr(), tag.forExpr(), env);
  // Widening before the addition keeps the largest 32-bit record count from wrapping to a size of
  // 0.
  std::vector<std::optional<std::string>> expected(size_t{records} + 1);
  size_t admitted = 0;
  std::string key;
  for (uint32_t r = 1; r <= records; ++r) {
    env.load(r);
    if (maker.make(key)) {
      expected[r] = key;
      ++admitted;
    }
  }
  // A unique tag holds one entry per value, so the count wanted is that of distinct keys: A, A and
  // B give 2, not 3.
  if (tag.unique()) {
    std::vector<std::string> values;
    for (auto& k : expected)
      if (k) values.push_back(*k);
    std::sort(values.begin(), values.end());
    admitted = static_cast<size_t>(std::unique(values.begin(), values.end()) - values.begin());
  }

  const uint64_t leafKeys = tag.keyCount();
  std::vector<Entry> actual = checker.entries(leafKeys);
  // Taken before the entries are moved away and their duplicates dropped, so an entry stored twice
  // also shows in the count.
  const size_t have = actual.size();
  checker.compare(std::move(actual), expected);
  if (have != admitted) checker.countMismatch(have, admitted);
}

bool sameNoCase(const std::string& a, const std::string& b) { return equalsNoCase(a, b); }

// One table and its index, checked in the parts the options ask for.
class TableCheck {
 public:
  // Only the Keys scope turns the structure part off and only the Structure scope turns the keys
  // part off, so All leaves both on. The options and the verdict are held by reference and must
  // outlive this object.
  TableCheck(const CdxCheckOptions& options, CdxTableVerdict& v)
      : options_(options),
        v_(v),
        structure_(options.scope != CdxCheckScope::Keys),
        keys_(options.scope != CdxCheckScope::Structure) {}

  void run() {
    if (!openTable()) return;
    RecordEnv env(*table_);
    // Declared after `env`, so it is destroyed first; the key type callback in its options refers
    // to `env`.
    std::unique_ptr<CdxIndex> index;
    try {
      index = CdxIndex::open(v_.indexPath, indexOptions(env));
    } catch (const std::exception& e) {
      return fileProblem(whatOf(e));
    }
    try {
      checkTags(*index, env);
    } catch (const std::exception& e) {
      fileProblem(whatOf(e));
    }
    // Closing has its own handler, so an error here leaves the verdict as the checks made it.
    try {
      index->close();
    } catch (const std::exception&) {
      // Read-only: nothing was to be written back.
    }
  }

 private:
  static std::string whatOf(const std::exception& e) {
    const auto* error = dynamic_cast<const Error*>(&e);
    return error ? error->description() : e.what();
  }

  void fileProblem(const std::string& text) {
    // The first problem of the file stays; later ones are dropped without being counted.
    if (v_.failure.empty()) v_.failure = cdxPrintable(text);
  }

  bool openTable() {
    const std::string problem = tableProblem();
    if (!problem.empty()) fileProblem("table: " + problem);
    return problem.empty();
  }

  // Opens the table for reading its fields and records; with the structure,
  // reads its header against the file's length first. Empty when it opened.
  std::string tableProblem() {
    try {
      if (structure_) {
        auto r = platform::File::open(v_.tablePath, platform::OpenMode::SharedReadOnly);
        if (!r.file) return statusText(r.status);
        if (std::string p = dbfHeaderProblem(*r.file); !p.empty()) return p;
      }
      // Starts as Failed, so a null table with no status set still gets the text "cannot be
      // opened".
      platform::OpenStatus status = platform::OpenStatus::Failed;
      table_ = Table::open(v_.tablePath, platform::OpenMode::SharedReadOnly, &status);
      return table_ ? std::string() : statusText(status);
    } catch (const std::exception& e) {
      return whatOf(e);
    }
  }

  // Structural problems of each tag's tree, by tag name. With the
  // structure, the rest (directory, free list) become the file's failure.
  std::map<std::string, std::vector<std::string>> treeProblems(CdxIndex& index) {
    std::map<std::string, std::vector<std::string>> byTag;
    // For the keys alone, each tag's tree is checked by itself, leaving out the directory and the
    // free list.
    if (!structure_) {
      for (size_t i = 0; i < index.tagCount(); ++i) {
        CdxTag& tag = index.tag(i);
        byTag[tag.name()] = cdxCheckTag(index, tag).problems;
      }
      return byTag;
    }
    for (const std::string& p : cdxCheckIndex(index)) {
      bool placed = false;
      for (size_t i = 0; i < index.tagCount() && !placed; ++i) {
        // The colon and space belong to the match, so a problem of tag DATE2 is not placed under
        // DATE.
        const std::string prefix = index.tag(i).name() + ": ";
        if (p.compare(0, prefix.size(), prefix) == 0) {
          byTag[index.tag(i).name()].push_back(p.substr(prefix.size()));
          placed = true;
        }
      }
      if (!placed) fileProblem(p);
    }
    if (index.tagCount() == 0 && (options_.requireTags || !options_.expectedTags.empty()))
      fileProblem("the index holds no tags");
    return byTag;
  }

  void checkTags(CdxIndex& index, RecordEnv& env) {
    auto byTag = treeProblems(index);
    // The record count is asked for only when keys are compared; the structure part leaves it at
    // 0.
    const uint32_t records = keys_ ? table_->recordCount() : 0;
    for (size_t i = 0; i < index.tagCount(); ++i) {
      CdxTag& tag = index.tag(i);
      // The reference stays good for this pass only, since the next emplace_back may move the
      // vector's elements.
      CdxTagVerdict& tv = v_.tags.emplace_back();
      tv.tag = tag.name();
      try {
        for (const std::string& p : byTag[tag.name()]) addProblem(tv, CdxCheckPart::Structure, p);
        // The previous tag's comparison left its last record loaded, and expressions are to be
        // checked on the blank one.
        env.blank();
        if (std::string p = cdxCheckTagExpressions(tag, env); !p.empty()) addProblem(tv, CdxCheckPart::Structure, p);
      } catch (const std::exception& e) {
        addProblem(tv, CdxCheckPart::Structure, whatOf(e));
      }
      if (!keys_ || !tv.ok()) continue;  // a broken tag cannot be compared record by record
      try {
        compareKeys(tag, env, records, tv);
      } catch (const std::exception& e) {
        addProblem(tv, CdxCheckPart::Keys, whatOf(e));
      }
    }
    if (!structure_) return;
    for (const std::string& name : options_.expectedTags) {
      // An absent tag gets a verdict of its own, after those of the tags present, so it is listed
      // like any failing tag.
      if (index.findTag(name)) continue;
      CdxTagVerdict& tv = v_.tags.emplace_back();
      tv.tag = CdxIndex::tagNameFor(name);
      addProblem(tv, CdxCheckPart::Structure, "not in the tag directory");
    }
  }

  const CdxCheckOptions& options_;
  CdxTableVerdict& v_;
  const bool structure_, keys_;
  std::unique_ptr<Table> table_;
};

}  // namespace

CdxTableVerdict cdxCheckTable(const std::string& tablePath, const std::string& indexPath,
                              const CdxCheckOptions& options) {
  CdxTableVerdict v;
  v.tablePath = tablePath;
  v.indexPath = indexPath;
  v.scope = options.scope;
  try {
    // Writes into `v` as it goes, so the tags already judged are kept if something throws past
    // run().
    TableCheck(options, v).run();
  } catch (const std::exception& e) {
    // Running out of memory on a file that claims absurd sizes, say.
    if (v.failure.empty()) v.failure = cdxPrintable(e.what());
  }
  return v;
}

std::vector<std::string> cdxVerdictLines(const CdxTableVerdict& v, const std::string& shownIndex) {
  std::vector<std::string> lines;
  if (!v.failure.empty()) lines.push_back(shownIndex + " FAIL structure: " + v.failure);
  // Without tags or a failure nothing else would be printed, so the file gets a line of its own.
  if (v.tags.empty() && v.failure.empty()) lines.push_back(shownIndex + " OK");
  for (const auto& t : v.tags) {
    std::string line = shownIndex + " " + t.tag;
    if (t.ok()) {
      line += " OK";
    } else {
      line += std::string(" FAIL ") + cdxCheckPartName(t.part) + ": " + t.failure;
      if (t.moreProblems) line += " (and " + std::to_string(t.moreProblems) + " more problems)";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

namespace {

bool hasExtension(const fs::path& p, const char* ext) { return sameNoCase(p.extension().string(), ext); }

// The file beside `p` with the same stem and extension `ext`, in any case.
std::string partnerOf(const fs::path& p, const char* ext) {
  std::error_code ec;
  // A bare file name has no parent path, and the directory scan needs a real one, so "." stands
  // in.
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const fs::path exact = p.parent_path() / (p.stem().string() + ext);
  // Tries the exact spelling first, which saves the scan and settles the choice where names differ
  // only in case.
  if (fs::is_regular_file(exact, ec)) return exact.string();
  // A successful start of the iterator clears any error the lookup above left in `ec`. A directory
  // that cannot be read ends in an empty result.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path q = it->path();
    if (it->is_regular_file(ec) && hasExtension(q, ext) && sameNoCase(q.stem().string(), p.stem().string()))
      return q.string();
  }
  return {};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> cdxIndexedTables(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || !hasExtension(it->path(), ".dbf")) continue;
    std::string index = partnerOf(it->path(), ".cdx");
    if (!index.empty()) out.emplace_back(it->path().string(), std::move(index));
  }
  // Directory iteration has no set order; sorting makes the list the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

std::pair<std::string, std::string> cdxIndexedTableOf(const std::string& file) {
  const fs::path p(file);
  // Only .cdx marks an index; a file with any other extension is taken as the table. The given
  // path is returned as it came, and only the partner is looked up on disk.
  if (hasExtension(p, ".cdx")) {
    std::string table = partnerOf(p, ".dbf");
    if (table.empty()) return {};
    return {table, file};
  }
  std::string index = partnerOf(p, ".cdx");
  if (index.empty()) return {};
  return {file, index};
}

}  // namespace xbase
