/*
 * Judges whether an index agrees with its table and returns the findings as a verdict.
 * cdxCheckTable opens both files, sorts the structural problems to the tags they name, and then
 * compares each tag with its records: checkTag computes the key for each record, and TagChecker
 * walks the tag's entries and matches the two sets. A single RecordEnv stands for the current
 * record, so a record must be loaded before its key is made. Errors caught on the way become text
 * in the verdict. The closing functions pair tables with index files by looking beside them on
 * disk.
 */
#include "xbase/cdx/record_check.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "xbase/cdx/index_check.h"
#include "xbase/cdx/index_file.h"
#include "xbase/cdx/key_maker.h"
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"
#include "xbase/dbf/table.h"

namespace xbase {

namespace fs = std::filesystem;

// A verdict with no tags and no file failure is good, since all_of over an empty list is true.
bool CdxTableVerdict::ok() const {
  if (!failure.empty()) return false;
  return std::all_of(tags.begin(), tags.end(), [](const CdxTagVerdict& t) { return t.ok(); });
}

namespace {

// Expressions read the record loaded last.
class RecordEnv : public ExprEnv {
 public:
  // The buffer starts out as a blank record, because indexOptions compiles expressions against
  // this environment before any record is loaded.
  explicit RecordEnv(Table& t) : table_(t), record_(t.recordLength()) { t.blankRecord(record_.data()); }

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
  // An expression can draw on the loaded record alone: other tables and variables come back null
  // and the date is a default one, so a key does not change with the day of the check.
  ExprEnv* other(std::string_view) const override { return nullptr; }
  const Value* memvar(std::string_view) const override { return nullptr; }
  Date today() const override { return {}; }

 private:
  Table& table_;
  std::vector<uint8_t> record_;
  uint32_t recno_ = 0;
};

using Entry = std::pair<std::string, uint32_t>;  // key bytes, recno

const char* const kHexDigits = "0123456789ABCDEF";

// Damaged files put any bytes into messages (an expression read from a
// ruined header, say): control and high bytes are shown as \xHH.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The loop variable is unsigned so that bytes from 0x80 up compare as large values and their
  // high half indexes the digits: 0xC0 becomes \xC0, a line feed \x0A.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
    }
  }
  return out;
}

std::string shownKey(const std::string& key, CdxKeyType type) {
  if (type != CdxKeyType::Character) {
    std::string out = "0x";
    for (unsigned char c : key) {
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
    }
    return out;
  }
  // The padding is dropped for display; comparisons elsewhere use the full-length key.
  std::string_view k = key;
  while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
  return "\"" + printable(k) + "\"";
}

// Gathers the findings on one tag in a verdict that belongs to the caller. Both are held by
// reference and must outlive the checker.
class TagChecker {
 public:
  TagChecker(CdxTag& tag, CdxTagVerdict& verdict) : tag_(tag), verdict_(verdict) {}

  // The first problem is kept as text and later ones are counted: four calls leave one text and a
  // moreProblems of 3.
  void problem(const std::string& text) {
    if (verdict_.failure.empty()) verdict_.failure = printable(text);
    else ++verdict_.moreProblems;
  }

  // The tag's entries in ascending order, as the leaves hold them.
  std::vector<Entry> entries(uint64_t expectedCount) {
    std::vector<Entry> out;
    out.reserve(static_cast<size_t>(expectedCount));
    CdxIndex::ReadScope scope(tag_.file());
    CdxPos p = tag_.firstPos();
    // An empty tag gives an invalid first position, so the loop does not run at all.
    for (bool more = p.valid(); more; more = tag_.nextPos(p)) {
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
    // Slot 0 of `expected` stands for no record, so the vector must have at least one element; a
    // table of 10 records gives 11.
    const uint32_t records = static_cast<uint32_t>(expected.size() - 1);
    // Sorting by key bytes and then record number puts equal pairs side by side, which the loop
    // below and std::unique both need. This may differ from the tag's own collation order, which
    // does not matter here.
    std::sort(actual.begin(), actual.end());
    for (size_t i = 1; i < actual.size(); ++i)
      if (actual[i] == actual[i - 1]) problem("record " + std::to_string(actual[i].second) + " indexed twice");
    actual.erase(std::unique(actual.begin(), actual.end()), actual.end());

    // Each entry must stand for its record's present key.
    std::map<std::string, uint32_t> heldByUnique;  // unique tags: key -> recno holding it
    // Set once an entry has passed every test below. An entry under the wrong key leaves its
    // record unmarked, so that record is reported a second time as missing.
    std::vector<bool> indexed(expected.size(), false);
    for (const Entry& e : actual) {
      const uint32_t r = e.second;
      // Tested before `expected` is indexed with r. With 10 records, both 0 and 11 are turned away
      // here.
      if (r == 0 || r > records) {
        problem("key " + shown(e.first) + " points at record " + std::to_string(r) + " of " + std::to_string(records));
        continue;
      }
      if (!expected[r]) {
        problem("record " + std::to_string(r) + " indexed though the FOR condition excludes it");
        continue;
      }
      if (*expected[r] != e.first) {
        problem("record " + std::to_string(r) + " indexed under " + shown(e.first) + ", its key is " +
                shown(*expected[r]));
        continue;
      }
      // Equal keys arrive in record order, so the lowest record becomes the holder and each later
      // one is reported against it.
      if (tag_.unique()) {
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
      if (tag_.unique() && heldByUnique.count(*expected[r])) continue;
      // Remembering the value reports it once: if records 3 and 8 share a key that is absent from
      // the index, record 3 is named and record 8 is passed over.
      if (tag_.unique()) heldByUnique.emplace(*expected[r], r);
      problem("key " + shown(*expected[r]) + " of record " + std::to_string(r) + " missing");
    }
  }

  void countMismatch(size_t have, size_t want) {
    // Put the count first: it is the plainest summary of what is wrong.
    std::string text = std::to_string(have) + " keys, expected " + std::to_string(want);
    // Runs after compare, which may have filled in a failure already. The count is then put in
    // front of that text, and moreProblems stays as it is.
    if (!verdict_.failure.empty()) {
      verdict_.failure = text + "; " + verdict_.failure;
    } else {
      verdict_.failure = std::move(text);
    }
  }

 private:
  std::string shown(const std::string& key) const { return shownKey(key, tag_.type()); }

  CdxTag& tag_;
  CdxTagVerdict& verdict_;
};

// The key type a tag's expression gives, character when it cannot be
// compiled (the tag then fails on its own).
CdxIndex::Options indexOptions(RecordEnv& env) {
  CdxIndex::Options o;
  o.shared = true;
  o.readOnly = true;
  o.cacheBytes = size_t{16} << 20;
  o.collation = &Collation::ru1251();
  // The callback keeps a reference to `env`, so the environment must live as long as the index
  // opened with these options.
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

// Works in stages, and a stage that fails ends the check: structure, then compiling the
// expressions, then the shape of the key, then the records themselves.
void checkTag(CdxTag& tag, RecordEnv& env, uint32_t records,
              const std::vector<std::string>& structural, CdxTagVerdict& verdict) {
  TagChecker checker(tag, verdict);
  for (const std::string& p : structural) checker.problem(p);
  if (!verdict.ok()) return;  // a broken tree cannot be compared record by record

  std::optional<CdxKeyMaker> maker;
  try {
    maker.emplace(tag.keyExpr(), tag.forExpr(), env);
  } catch (const Error& e) {
    return checker.problem("expressions: " + e.description());
  }
  // If length or type differed, the byte comparison would report record after record; one message
  // says it instead.
  if (maker->keyLen() != tag.keyLen() || maker->type() != tag.type())
    return checker.problem("the key expression gives " + std::to_string(maker->keyLen()) + "-byte " +
                           static_cast<char>(maker->type()) + " keys, the tag holds " +
                           std::to_string(tag.keyLen()) + "-byte " + static_cast<char>(tag.type()) + " keys");

  // The count is widened before 1 is added, so the largest 32-bit value cannot wrap to zero. Each
  // record number indexes its own slot.
  std::vector<std::optional<std::string>> expected(size_t{records} + 1);
  size_t admitted = 0;
  std::string key;
  for (uint32_t r = 1; r <= records; ++r) {
    env.load(r);
    // A false result means the FOR condition leaves the record out, and its slot stays empty.
    if (maker->make(key)) {
      expected[r] = key;
      ++admitted;
    }
  }
  // A unique tag holds one entry per key value, so the expected count is that of distinct values:
  // keys A, A and B admit three records but call for 2 entries.
  if (tag.unique()) {
    std::vector<std::string> values;
    for (auto& k : expected)
      if (k) values.push_back(*k);
    std::sort(values.begin(), values.end());
    admitted = static_cast<size_t>(std::unique(values.begin(), values.end()) - values.begin());
  }

  const uint64_t leafKeys = tag.keyCount();
  std::vector<Entry> actual = checker.entries(leafKeys);
  // Taken before compare receives the vector and drops repeated entries, so that duplicates show
  // up in the count.
  const size_t have = actual.size();
  checker.compare(std::move(actual), expected);
  if (have != admitted) checker.countMismatch(have, admitted);
}

bool sameNoCase(const std::string& a, const std::string& b) { return equalsNoCase(a, b); }

}  // namespace

CdxTableVerdict cdxCheckTable(const std::string& tablePath, const std::string& indexPath) {
  CdxTableVerdict v;
  v.tablePath = tablePath;
  v.indexPath = indexPath;
  std::unique_ptr<Table> table;
  try {
    platform::OpenStatus status = platform::OpenStatus::Failed;
    table = Table::open(tablePath, platform::OpenMode::SharedReadOnly, &status);
    if (!table) {
      v.failure = "table: " + statusText(status);
      return v;
    }
  } catch (const Error& e) {
    v.failure = "table: " + e.description();
    return v;
  }
  // Declared before the index, and so destroyed after it, because the index options refer to it.
  RecordEnv env(*table);
  std::unique_ptr<CdxIndex> index;
  try {
    index = CdxIndex::open(indexPath, indexOptions(env));
  } catch (const Error& e) {
    v.failure = printable(e.description());
    return v;
  }

  try {
    // Structural problems come prefixed with the tag they belong to; the
    // rest (directory, free list) concern the file.
    const std::vector<std::string> problems = cdxCheckIndex(*index);
    std::map<std::string, std::vector<std::string>> byTag;
    for (const std::string& p : problems) {
      bool placed = false;
      for (size_t i = 0; i < index->tagCount() && !placed; ++i) {
        // The colon and space end the name, so that a tag AB does not claim a problem of tag ABC.
        // The prefix is cut off below, as the verdict carries the tag's name itself.
        const std::string prefix = index->tag(i).name() + ": ";
        if (p.compare(0, prefix.size(), prefix) == 0) {
          byTag[index->tag(i).name()].push_back(p.substr(prefix.size()));
          placed = true;
        }
      }
      // The first problem that belongs to no tag becomes the file's failure; the tags are still
      // checked after it.
      if (!placed && v.failure.empty()) v.failure = printable(p);
    }
    const uint32_t records = table->recordCount();
    for (size_t i = 0; i < index->tagCount(); ++i) {
      CdxTag& tag = index->tag(i);
      // The reference is good until the next emplace_back, which may move the vector's elements;
      // it is not used beyond this round.
      CdxTagVerdict& tv = v.tags.emplace_back();
      tv.tag = tag.name();
      // Caught per tag, so that an error in one does not keep the following tags from being
      // checked.
      try {
        checkTag(tag, env, records, byTag[tag.name()], tv);
      } catch (const Error& e) {
        TagChecker(tag, tv).problem(e.description());
      }
    }
  } catch (const Error& e) {
    if (v.failure.empty()) v.failure = printable(e.description());
  }
  try {
    index->close();
  } catch (const Error&) {
    // Read-only: nothing was to be written back.
  }
  return v;
}

namespace {

bool hasExtension(const fs::path& p, const char* ext) { return sameNoCase(p.extension().string(), ext); }

// The file beside `p` with the same stem and extension `ext`, in any case.
std::string partnerOf(const fs::path& p, const char* ext) {
  std::error_code ec;
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  // Built from p's own parent path, not `dir`, so a bare a.dbf gives a.cdx without a leading dot
  // directory. Trying this name first saves a scan of the directory when it exists.
  const fs::path exact = p.parent_path() / (p.stem().string() + ext);
  if (fs::is_regular_file(exact, ec)) return exact.string();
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
  // Directory iteration has no defined order, so the pairs are sorted to give the same list each
  // time.
  std::sort(out.begin(), out.end());
  return out;
}

std::pair<std::string, std::string> cdxIndexedTableOf(const std::string& file) {
  const fs::path p(file);
  // Whatever does not end in .cdx is taken for a table. The given path is returned unchanged and
  // its partner is the one looked up.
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
