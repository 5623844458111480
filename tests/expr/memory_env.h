/*
 * Lays out one fixed-width record from a text field list and answers an expression's lookups from
 * it. The constructor fixes each field's offset, the field setters write padded text into the
 * shared buffer through put, and evaluation reads the same bytes through recordBuffer. Memo texts,
 * variables and other tables sit in maps beside the buffer, so clear leaves them alone.
 */
#pragma once
// An in-memory table for expression tests: a field list, one record buffer,
// named variables and other work areas by alias.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/number_text.h"
#include "xbase/expr/expr_env.h"

class MemoryEnv : public xbase::ExprEnv {
 public:
  // spec: "NAME C16 VALUTA C3 DT_BEGIN N15.2 DATE D8 FLAG L1"
  explicit MemoryEnv(const std::string& spec, std::string table = "test.dbf") : table_(std::move(table)) {
    std::size_t pos = 0;
    // Byte 0 is the delete mark, so fields start at 1. With "NAME C16 VALUTA C3", NAME is at 1,
    // VALUTA at 17, and the record takes 20 bytes.
    uint32_t offset = 1;
    while (pos < spec.size()) {
      std::size_t a = spec.find(' ', pos);
      std::size_t b = spec.find(' ', a + 1);
      if (b == std::string::npos) b = spec.size();
      xbase::FieldDesc f;
      f.name = spec.substr(pos, a - pos);
      std::string t = spec.substr(a + 1, b - a - 1);
      f.type = t[0];
      std::size_t dot = t.find('.');
      // For "N15.2" the dot is at 3 and two characters, "15", are taken. Without a dot the count
      // is huge and substr stops at the end of the text.
      f.len = static_cast<uint16_t>(std::stoi(t.substr(1, dot - 1)));
      f.dec = static_cast<uint8_t>(dot == std::string::npos ? 0 : std::stoi(t.substr(dot + 1)));
      f.offset = offset;
      offset += f.len;
      fields_.push_back(f);
      pos = b + 1;
    }
    record_.assign(offset, ' ');
  }

  // Stores a value the way the table driver writes it.
  void set(const std::string& name, const std::string& text) { put(name, text); }
  // Without this overload a string literal would pick the bool one, since pointer to bool is a
  // standard conversion and ranks above building a std::string.
  void set(const std::string& name, const char* text) { put(name, text); }
  void set(const std::string& name, double v) {
    const auto& f = fields_[static_cast<std::size_t>(fieldIndex(name))];
    put(name, xbase::formatNumber(v, f.len, f.dec));
  }
  void set(const std::string& name, xbase::Date d) { put(name, xbase::dtos(d)); }
  void set(const std::string& name, bool b) { put(name, b ? "T" : "F"); }
  // This blanks the delete mark too, while the record number stays.
  void clear() { std::fill(record_.begin(), record_.end(), ' '); }
  void setDeleted(bool d) { record_[0] = d ? '*' : ' '; }
  void setRecno(uint32_t r) { recno_ = r; }
  void setMemo(const std::string& name, std::string text) { memos_[fieldIndex(name)] = std::move(text); }
  void setMemvar(const std::string& name, xbase::Value v) { memvars_[xbase::upper(name)] = std::move(v); }
  // The pointer is not owned, so the other table must outlive its use here.
  void addOther(const std::string& alias, MemoryEnv* env) { others_[xbase::upper(alias)] = env; }
  void setToday(xbase::Date d) { today_ = d; }
  std::vector<uint8_t>& record() { return record_; }

  std::string_view tableName() const override { return table_; }
  int fieldIndex(std::string_view name) const override {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (xbase::equalsNoCase(fields_[i].name, name)) return static_cast<int>(i);
    return -1;
  }
  const xbase::FieldDesc& field(int index) const override { return fields_[static_cast<std::size_t>(index)]; }
  const uint8_t* recordBuffer() const override { return record_.data(); }
  uint32_t recno() const override { return recno_; }
  std::string memoText(int index) const override {
    auto it = memos_.find(index);
    return it == memos_.end() ? std::string() : it->second;
  }
  xbase::ExprEnv* other(std::string_view alias) const override {
    auto it = others_.find(xbase::upper(alias));
    return it == others_.end() ? nullptr : it->second;
  }
  // The pointer stays good while this object lives: map nodes do not move and no method erases
  // them. Setting the same name again changes the value behind it.
  const xbase::Value* memvar(std::string_view name) const override {
    auto it = memvars_.find(xbase::upper(name));
    return it == memvars_.end() ? nullptr : &it->second;
  }
  xbase::Date today() const override { return today_; }

 private:
  // The name must be in the field list. Text is left-aligned, padded with blanks or cut to the
  // field length, so "RUB" in a C5 field is stored with two trailing blanks.
  void put(const std::string& name, const std::string& text) {
    const auto& f = fields_[static_cast<std::size_t>(fieldIndex(name))];
    std::string padded = text;
    padded.resize(f.len, ' ');
    std::memcpy(record_.data() + f.offset, padded.data(), f.len);
  }

  std::string table_;
  std::vector<xbase::FieldDesc> fields_;
  std::vector<uint8_t> record_;
  uint32_t recno_ = 1;
  std::map<int, std::string> memos_;
  std::map<std::string, xbase::Value> memvars_;
  std::map<std::string, MemoryEnv*> others_;
  // A fixed day keeps results that depend on today the same on every run, unless setToday changes
  // it.
  xbase::Date today_ = xbase::makeDate(2024, 5, 17);
};
