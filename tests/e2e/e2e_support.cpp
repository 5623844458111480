/*
 * Gives end-to-end tests their scratch directories, file and tree copying, runs of the rebuild
 * program, and a check of a bank's indexes against its tables. Both forms of runRebuild go through
 * one helper that differs only in the time limit it passes on. The index check walks the bank
 * directory and its ini subdirectory, recomputes the keys of each table from its rows and compares
 * them with what a cursor reads from the index. It gathers what it finds as lines of text, so one
 * bad table does not hide the next.
 */
#include "e2e_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/file_copy.h"
#include "common/captured_run.h"
#include "xbase/cdx/index_check.h"
#include "xbase/cdx/index_file.h"
#include "xbase/cdx/key_maker.h"
#include "xbase/cdx/tag_cursor.h"
#include "xbase/core/codepage.h"
#include "xbase/dbf/table.h"
#include "xbase/expr/expr_env.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace e2e {

// create_directories accepts a directory that already exists, so only the name keeps two instances
// apart: the process id separates programs running side by side, the counter separates instances
// within one program.
TempDir::TempDir() {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
#ifdef _WIN32
  const long pid = static_cast<long>(GetCurrentProcessId());
#else
  const long pid = static_cast<long>(getpid());
#endif
  fs::path p = fs::temp_directory_path() /
               ("e2e-" + std::to_string(pid) + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  fs::create_directories(p);
  path_ = p.string();
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure instead of throwing, which out of a destructor
  // would end the test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::sub(const std::string& name) const { return (fs::path(path_) / name).string(); }

// Entry by entry: on Windows a recursive fs::copy into an existing directory
// on the same drive fails with "File exists" (see common/file_copy.h).
void copyTree(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  // The iterator yields a directory before its contents, so the target directory exists by the
  // time its files are copied.
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    const fs::path target = fs::path(to) / fs::relative(e.path(), from);
    if (e.is_directory()) {
      fs::create_directories(target);
      // A copy of a read-only directory must still let its owner create files in it.
      fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
    } else {
      testing_support::copyWritable(e.path(), target);
    }
  }
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return bytes;
}

std::string rebuildProgram() { return LEDGER_REBUILD_PATH; }

std::string dbftoolProgram() { return DBFTOOL_PATH; }

std::string tableHolderProgram() { return std::string(TEST_HELPERS_DIR) + "/" + E2E_HOLDER_NAME; }

std::string ledgerReaderProgram() { return std::string(TEST_HELPERS_DIR) + "/" + E2E_READER_NAME; }

// Masking twice changes nothing, so a raw code and one already cut by the system compare equal:
// 301 gives 45, and 45 stays 45.
int seenExitCode(int code) {
#ifdef _WIN32
  return code;
#else
  return code & 0xFF;
#endif
}

std::string bankArg(const std::string& dir) {
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir;
#ifdef _WIN32
  return dir + "\\";
#else
  return dir + "/";
#endif
}

namespace {

RunResult runRebuildWithin(const std::vector<std::string>& args, std::optional<std::chrono::seconds> limit) {
  const std::string program = rebuildProgram();
  if (program.empty() || !fs::exists(program)) throw std::runtime_error("the rebuild program is not built");
  return testing_support::runCaptured(program, args, limit);
}

}  // namespace

RunResult runRebuild(const std::vector<std::string>& args) { return runRebuildWithin(args, std::nullopt); }

RunResult runRebuild(const std::vector<std::string>& args, std::chrono::seconds limit) {
  return runRebuildWithin(args, limit);
}

namespace {

// Lets index expressions be evaluated against one record of a table, without work areas. There is
// a single buffer, so a key made from it belongs to the record of the latest go(). It starts as a
// blank record, which allows the type of an expression to be asked before any row is read. Other
// tables and memory variables resolve to nothing and today() is empty, so keys depend on the
// record alone.
class RecordEnv final : public xbase::ExprEnv {
 public:
  explicit RecordEnv(xbase::Table& t) : table_(t), record_(t.recordLength()) { t.blankRecord(record_.data()); }
  void go(uint32_t recno) {
    table_.read(recno, record_.data());
    recno_ = recno;
  }
  std::string_view tableName() const override { return table_.path(); }
  int fieldIndex(std::string_view name) const override { return table_.fieldIndex(name); }
  const xbase::FieldDesc& field(int index) const override { return table_.fields()[static_cast<size_t>(index)]; }
  const uint8_t* recordBuffer() const override { return record_.data(); }
  uint32_t recno() const override { return recno_; }
  std::string memoText(int index) const override { return table_.readMemo(record_.data(), index); }
  xbase::ExprEnv* other(std::string_view) const override { return nullptr; }
  const xbase::Value* memvar(std::string_view) const override { return nullptr; }
  xbase::Date today() const override { return {}; }

 private:
  xbase::Table& table_;
  std::vector<uint8_t> record_;
  uint32_t recno_ = 0;
};

// A table without an index file beside it passes unchecked. Exceptions are turned into problem
// lines, so the caller goes on to the next table.
void checkTable(const fs::path& dbf, std::vector<std::string>& problems) {
  const fs::path cdx = fs::path(dbf).replace_extension(".cdx");
  if (!fs::exists(cdx)) return;
  const std::string name = dbf.filename().string();
  try {
    auto table = xbase::Table::open(dbf.string(), platform::OpenMode::SharedReadOnly);
    if (!table) {
      problems.push_back(name + ": cannot open");
      return;
    }
    RecordEnv env(*table);
    xbase::CdxIndex::Options options;
    options.readOnly = true;
    options.shared = true;
    options.collation = &xbase::Collation::ru1251();
    // The callback refers to env, which is declared before the index and therefore outlives it.
    options.keyType = [&env](const std::string& expr, uint16_t) { return xbase::CdxKeyMaker(expr, "", env).type(); };
    auto index = xbase::CdxIndex::open(cdx.string(), options);
    for (const std::string& p : xbase::cdxCheckIndex(*index)) problems.push_back(name + ": " + p);
    const uint32_t records = table->recordCount();
    for (size_t t = 0; t < index->tagCount(); ++t) {
      xbase::CdxTag& tag = index->tag(t);
      xbase::CdxKeyMaker maker(tag.keyExpr(), tag.forExpr(), env);
      std::vector<std::pair<std::string, uint32_t>> expected, actual;
      std::string key;
      // Record numbers start at 1. A row for which the maker yields no key is not expected in the
      // tag.
      for (uint32_t r = 1; r <= records; ++r) {
        env.go(r);
        if (maker.make(key)) expected.emplace_back(key, r);
      }
      xbase::CdxIndex::ReadScope scope(*index);
      xbase::CdxTagCursor c(tag);
      for (bool ok = c.first(); ok; ok = c.next()) actual.emplace_back(c.key(), c.recno());
      // Only the expected side is sorted, by key bytes and then record number; the actual side
      // stays as the cursor walked it, so wrong order fails as well as wrong content. Rows 1 to 3
      // with keys B, A, A give (A,2), (A,3), (B,1); a tag holding (A,3) before (A,2) is reported
      // although both counts are 3.
      std::sort(expected.begin(), expected.end());
      if (actual != expected)
        problems.push_back(name + ": tag " + tag.name() + " holds " + std::to_string(actual.size()) +
                           " keys in its order where the rows give " + std::to_string(expected.size()));
    }
  } catch (const std::exception& e) {
    problems.push_back(name + ": " + e.what());
  }
}

}  // namespace

std::vector<std::string> checkIndexes(const std::string& dir) {
  std::vector<std::string> problems;
  for (const fs::path& d : {fs::path(dir), fs::path(dir) / "ini"}) {
    if (!fs::exists(d)) continue;
    std::vector<fs::path> tables;
    for (const auto& e : fs::directory_iterator(d))
      if (e.path().extension() == ".dbf") tables.push_back(e.path());
    // Directory iteration has no set order; sorting keeps the problem lines in the same order from
    // run to run.
    std::sort(tables.begin(), tables.end());
    for (const fs::path& t : tables) checkTable(t, problems);
  }
  return problems;
}

}  // namespace e2e
