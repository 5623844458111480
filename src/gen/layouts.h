#pragma once
// Table layouts of a databank as the accounting application creates them:
// fields in order and the tags of each table's structural index.
#include <string>
#include <vector>

#include "xbase/dbf/table.h"

namespace gen {

struct TagLayout {
  std::string name;
  std::string key;
  std::string forCondition;  // empty: every row
};

struct TableLayout {
  std::string file;  // relative to the databank directory, lower case, without ".dbf"
  std::vector<xbase::FieldSpec> fields;
  std::vector<TagLayout> tags;
};

// Source tables.
const TableLayout& mainLayout();
const TableLayout& chartLayout();
const TableLayout& openingLayout();          // plan0
const TableLayout& analyticOpeningLayout();  // analit0
const TableLayout& segmentLayout();          // sch_seg
const TableLayout& dimensionLayout();        // dim_anl
// Settings tables in the name/value format (glob_var, ini/global_v, ini/ini_cash).
TableLayout settingsLayout(const std::string& file);
// The dictionaries opened at start-up that the rebuild does not read: one key field each.
std::vector<TableLayout> minorDictionaryLayouts();
// The ten ledger tables, monthly family first.
std::vector<TableLayout> ledgerLayouts();

}  // namespace gen
