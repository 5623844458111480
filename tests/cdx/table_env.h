/*
 * Keeps a single record buffer over a borrowed table, which must outlive this object. go() loads a
 * record into the buffer and remembers its number, and the overrides then answer the evaluator's
 * field, memo and record number queries from the buffer and the table, so go() has to come before
 * each evaluation. Other areas and memory variables resolve to null, and today() is a default
 * date.
 */
#pragma once
// An expression environment over one record of a table file, for building
// keys straight from peer-written tables.
#include <memory>
#include <vector>

#include "xbase/dbf/table.h"
#include "xbase/expr/expr_env.h"

namespace cdxtest {

class TableEnv : public xbase::ExprEnv {
 public:
  // Until the first go() the environment shows a blank record with number 0.
  explicit TableEnv(xbase::Table& t) : table_(t), record_(t.recordLength()) { t.blankRecord(record_.data()); }

  void go(uint32_t recno) {
    table_.read(recno, record_.data());
    recno_ = recno;
  }
  std::vector<uint8_t>& record() { return record_; }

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

}  // namespace cdxtest
