#pragma once
// Plain reading of a databank's tables for the end-to-end checks: every
// visible row of a table with its fields by name, straight from the files.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xbase/core/value.h"

namespace e2e {

struct Row {
  uint32_t recno = 0;
  std::vector<xbase::Value> values;
  std::shared_ptr<const std::vector<std::string>> names;

  const xbase::Value& get(const std::string& field) const;
  std::string text(const std::string& field) const;  // "" unless text
  double number(const std::string& field) const;     // 0 unless a number
  int64_t cents(const std::string& field) const;     // the number in hundredths
  xbase::Date date(const std::string& field) const;
  bool logical(const std::string& field) const;
};

struct TableRows {
  std::shared_ptr<std::vector<std::string>> fields;  // upper case
  std::vector<Row> rows;            // visible rows in record order
  uint32_t deleted = 0;
};

// dir/<name>.dbf (lower-case name); throws std::runtime_error when missing.
TableRows readTable(const std::string& dir, const std::string& name);

std::string upper(const std::string& s);
std::string rtrim(const std::string& s);
bool blank(const std::string& s);
std::string pad(std::string s, size_t width);

}  // namespace e2e
