/*
 * Writes a generated table in two phases: rows first, then the index. Rows go through one reused
 * buffer by way of row(), set() and add(); finish() closes the file and passes it to buildIndex,
 * which reopens it exclusively. There RecordEnv shows one record at a time to the key expressions,
 * and the keys of every tag are gathered in one pass before the tags are created. Without finish()
 * no index file is made.
 */
#include "gen/table_writer.h"

#include <filesystem>

#include "xbase/cdx/bulk_builder.h"
#include "xbase/cdx/index_file.h"
#include "xbase/cdx/key_maker.h"
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"
#include "xbase/expr/expr_env.h"

namespace gen {
namespace {

// Expressions of the tags read one record image of the table.
class RecordEnv final : public xbase::ExprEnv {
 public:
  // Starts from a blank record so that expressions have a well-formed row to work on before the
  // first go().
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

std::string pathOf(const std::string& dir, const std::string& file, const char* ext) {
  return (std::filesystem::path(dir) / (file + ext)).string();
}

}  // namespace

// The paths are built from layout.file before layout is moved from, which holds only while
// dbfPath_ and cdxPath_ are declared ahead of layout_.
TableWriter::TableWriter(const std::string& dir, TableLayout layout)
    : dbfPath_(pathOf(dir, layout.file, ".dbf")), cdxPath_(pathOf(dir, layout.file, ".cdx")), layout_(std::move(layout)) {
  // A file name may carry a subdirectory, such as ini/global_v, so the file's own parent is
  // created, not just dir.
  std::filesystem::create_directories(std::filesystem::path(dbfPath_).parent_path());
  table_ = xbase::Table::create(dbfPath_, layout_.fields);
  record_.resize(table_->recordLength());
}

TableWriter::~TableWriter() = default;

// Needed before each row, the first included: add() leaves the old values in the buffer, and the
// constructor only zero-fills it.
TableWriter& TableWriter::row() {
  table_->blankRecord(record_.data());
  return *this;
}

TableWriter& TableWriter::set(std::string_view field, const xbase::Value& v) {
  const int index = table_->fieldIndex(field);
  if (index < 0) throw xbase::Error("generate", dbfPath_, "no field " + std::string(field));
  table_->putField(record_.data(), index, v);
  return *this;
}

void TableWriter::add(bool deleted) {
  record_[0] = deleted ? '*' : ' ';
  table_->append(record_.data());
  ++rows_;
}

// Call once, after the last add(): table_ is released here, and the row methods use it.
void TableWriter::finish() {
  if (rows_ > 0) table_->setIndexedFlag(true);
  table_->close();
  table_.reset();
  buildIndex(dbfPath_, cdxPath_, layout_.tags);
}

void buildIndex(const std::string& dbfPath, const std::string& cdxPath, const std::vector<TagLayout>& tags) {
  auto table = xbase::Table::open(dbfPath, platform::OpenMode::Exclusive);
  if (!table) throw xbase::Error("generate", dbfPath, "cannot open the table to index it");
  RecordEnv env(*table);
  xbase::CdxIndex::Options options;
  options.collation = &xbase::Collation::ru1251();
  options.keyType = [&env](const std::string& expr, uint16_t) { return xbase::CdxKeyMaker(expr, "", env).type(); };
  auto index = xbase::CdxIndex::create(cdxPath, options);
  const uint32_t records = table->recordCount();
  std::vector<std::unique_ptr<xbase::CdxKeyMaker>> makers;
  std::vector<xbase::CdxKeyBuffer> keys;
  for (const TagLayout& t : tags) {
    makers.push_back(std::make_unique<xbase::CdxKeyMaker>(t.key, t.forCondition, env));
    keys.emplace_back(makers.back()->keyLen());
    keys.back().reserve(records);
  }
  std::string key;
  for (uint32_t r = 1; r <= records; ++r) {
    env.go(r);
    // Each maker reads the record loaded by go(). Where make() returns false the row gets no entry
    // in that tag, which is how a forCondition leaves rows out.
    for (size_t i = 0; i < tags.size(); ++i)
      if (makers[i]->make(key)) keys[i].add(key, r);
  }
  for (size_t i = 0; i < tags.size(); ++i) {
    const TagLayout& t = tags[i];
    index->createTag({t.name, t.key, t.forCondition, false, false, makers[i]->type(), makers[i]->keyLen()}, keys[i],
                     records);
  }
  index->close();
  table->close();
}

}  // namespace gen
