#pragma once
// Writes a new table row by row and, when finished, its structural index
// with every tag of the layout built in one pass over the rows.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gen/layouts.h"
#include "xbase/core/value.h"
#include "xbase/dbf/table.h"

namespace gen {

class TableWriter {
 public:
  // Creates dir/<layout.file>.dbf (replacing an existing file).
  TableWriter(const std::string& dir, TableLayout layout);
  ~TableWriter();
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // Starts a blank row; set its fields, then add() it.
  TableWriter& row();
  TableWriter& set(std::string_view field, const xbase::Value& v);
  void add(bool deleted = false);
  uint32_t rows() const { return rows_; }

  // Closes the table and builds dir/<layout.file>.cdx.
  void finish();

 private:
  std::string dbfPath_, cdxPath_;
  TableLayout layout_;
  std::unique_ptr<xbase::Table> table_;
  std::vector<uint8_t> record_;
  uint32_t rows_ = 0;
};

// Builds (replacing) the structural index of an existing table from its rows,
// with the given tags. The table must not be open elsewhere for writing.
void buildIndex(const std::string& dbfPath, const std::string& cdxPath, const std::vector<TagLayout>& tags);

}  // namespace gen
