/*
 * Loads a table's visible rows into memory, where they outlive the closed file, and answers typed
 * questions by field name. readTable upper-cases the field names once and lets the rows share that
 * list; the typed getters go through get, which upper-cases the name asked for, so case does not
 * matter. A value of another type gives a default, but an unknown name throws.
 */
#include "bank_tables.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "xbase/core/codepage.h"
#include "xbase/dbf/table.h"

namespace e2e {

// values[i] belongs to names[i]. The reference returned is good only as long as this Row and its
// values stay in place.
const xbase::Value& Row::get(const std::string& field) const {
  const std::string name = upper(field);
  for (size_t i = 0; i < names->size(); ++i)
    if ((*names)[i] == name) return values[i];
  throw std::runtime_error("no field " + field);
}

std::string Row::text(const std::string& field) const {
  const xbase::Value& v = get(field);
  return v.isText() ? v.text() : std::string();
}

double Row::number(const std::string& field) const {
  const xbase::Value& v = get(field);
  return v.isNumber() ? v.number() : 0.0;
}

// Rounds instead of truncating: 0.29 * 100 is 28.999999999999996 in a double and must give 29.
int64_t Row::cents(const std::string& field) const { return std::llround(number(field) * 100.0); }

xbase::Date Row::date(const std::string& field) const {
  const xbase::Value& v = get(field);
  return v.isDate() ? v.date() : xbase::Date{};
}

bool Row::logical(const std::string& field) const {
  const xbase::Value& v = get(field);
  return v.isLogical() && v.logical();
}

TableRows readTable(const std::string& dir, const std::string& name) {
  const std::string path = (std::filesystem::path(dir) / (name + ".dbf")).string();
  platform::OpenStatus status = platform::OpenStatus::Ok;
  auto table = xbase::Table::open(path, platform::OpenMode::SharedReadOnly, &status);
  if (!table) throw std::runtime_error("cannot open " + path);
  TableRows out;
  out.fields = std::make_shared<std::vector<std::string>>();
  for (const auto& f : table->fields()) out.fields->push_back(upper(f.name));
  const uint32_t n = table->recordCount();
  std::vector<uint8_t> rec(table->recordLength());
  out.rows.reserve(n);
  for (uint32_t r = 1; r <= n; ++r) {
    table->read(r, rec.data());
    // Deleted rows are counted but not returned, so recno is not an index into rows: with record 1
    // deleted, rows[0].recno is 2.
    if (rec[0] == '*') {
      ++out.deleted;
      continue;
    }
    Row row;
    row.recno = r;
    for (int i = 0; i < static_cast<int>(out.fields->size()); ++i) row.values.push_back(table->getField(rec.data(), i));
    row.names = out.fields;
    out.rows.push_back(std::move(row));
  }
  return out;
}

std::string upper(const std::string& s) { return xbase::upper(s); }

std::string rtrim(const std::string& s) {
  const size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// Also cuts longer text: "abcdef" at width 4 gives "abcd".
std::string pad(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

}  // namespace e2e
