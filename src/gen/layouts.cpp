/*
 * Describes databank tables as plain data, field lists plus index key expressions, without
 * touching any file. Row-shape helpers build the layouts that the two ledger families share.
 * TableWriter creates a file from the fields and buildIndex evaluates the key strings against its
 * rows, so a field renamed in a list must be renamed in its keys too. Fixed layouts are
 * function-local statics returned by reference; the settings and list functions build fresh values
 * on each call.
 */
#include "gen/layouts.h"

namespace gen {
namespace {

using F = xbase::FieldSpec;

F text(const char* name, uint16_t len) { return F{name, 'C', len, 0}; }
// The length counts the sign, the point and two decimals: 15 leaves 12 places before the point, 19
// leaves 16.
F amount(const char* name, uint16_t len = 15) { return F{name, 'N', len, 2}; }
F date(const char* name) { return F{name, 'D', 8, 0}; }

// SCHET is padded to 16, so the first key is 16 + 8 = 24 characters, and a seek for account plus
// DTOS date finds one month's row, as walkAccount does.
TableLayout ledgerRows(const std::string& file, bool monthly) {
  TableLayout t{file,
                {text("ID", 22), text("SCHET", 16), date("DATE"), text("PSCHET", 2), text("STATUS", 1),
                 text("LEVEL", 1), F{"MAXLEVEL", 'N', 1, 0}, F{"LENCODE", 'N', 3, 0}, amount("DT0", 19),
                 amount("KT0", 19), amount("DT", 19), amount("KT", 19), amount("DT1", 19), amount("KT1", 19)},
                {{"SCHET", "UPPER(SCHET)+DTOS(DATE)", ""}, {"DATE", "DTOS(DATE)", ""}}};
  // writeTotals walks this order: rows of one category and month are adjacent, so it can start a
  // new sum whenever the key changes.
  if (monthly) t.tags.push_back({"DATE1", "UPPER(PSCHET)+DTOS(DATE)+UPPER(SCHET)", ""});
  return t;
}

TableLayout analyticRows(const std::string& file, bool monthly) {
  TableLayout t{file,
                {text("SCHET", 16), text("CODE", 20), date("DATE"), amount("DT0", 19), amount("KT0", 19),
                 amount("DT", 19), amount("KT", 19), amount("DT1", 19), amount("KT1", 19)},
                {{"SCHET", "UPPER(SCHET+CODE)+DTOS(DATE)", ""}, {"DATE", "DTOS(DATE)", ""}}};
  // Puts the date before the code, gathering an account's codes for one date; finishRebuild
  // selects this order before the carry-forward.
  if (monthly) t.tags.push_back({"SCHETDATE", "UPPER(SCHET+DTOS(DATE)+CODE)", ""});
  return t;
}

TableLayout correspondenceRows(const std::string& file) {
  return {file,
          {text("ID", 22), text("PARENT_ID", 22), text("KORSCHET", 16), amount("DT", 19), amount("KT", 19)},
          {{"SCHET", "PARENT_ID+UPPER(KORSCHET)", ""}, {"ROWID", "ID", ""}}};
}

TableLayout analyticCorrespondenceRows(const std::string& file) {
  return {file,
          {text("ID", 22), text("PARENT_ID", 22), text("CODE", 20), text("KORCODE", 20), amount("DT", 19),
           amount("KT", 19)},
          {{"SCHET", "PARENT_ID+UPPER(CODE+KORCODE)", ""}, {"ROWID", "ID", ""}}};
}

// Only PARENT_ID is indexed: links are found from the parent row, while finding them by MAIN_ID
// takes a scan.
TableLayout sourceLinks(const std::string& file) {
  return {file, {text("PARENT_ID", 22), text("MAIN_ID", 22)}, {{"SCHET", "PARENT_ID", ""}}};
}

}  // namespace

const TableLayout& mainLayout() {
  static const TableLayout t{"main",
                             {date("DATAOPER"), text("NDOC", 6), text("DT_SCHET", 16), text("KT_SCHET", 16),
                              text("DT_CODE", 20), text("KT_CODE", 20), amount("SUMMA"), text("IDMAIN", 22),
                              text("USER_CODE", 6), date("USER_DATE")},
                             {{"DATA_NDOC", "DTOS(DATAOPER)+NDOC", ""}}};
  return t;
}

// CODE_UPD holds just the rows with a change date. clearChangeDates relies on that: emptying
// LAST_UPD drops the row from the order, so going to the top again yields the next one.
const TableLayout& chartLayout() {
  static const TableLayout t{"plan_sch",
                             {text("SCHET", 16), text("NAME", 60), text("STATUS", 1), text("PSCHET_CTG", 2),
                              F{"ANALIT_Y_N", 'L', 1, 0}, date("LAST_UPD"), text("TYPE_SCH", 3),
                              text("TYPE_SALDO", 1)},
                             {{"CODE", "UPPER(SCHET)", ""}, {"CODE_UPD", "UPPER(SCHET)", "!EMPTY(LAST_UPD)"}}};
  return t;
}

const TableLayout& openingLayout() {
  static const TableLayout t{"plan0",
                             {text("SCHET", 16), text("VALUTA", 3), date("DATE"), amount("DT_BEGIN"),
                              amount("KT_BEGIN")},
                             {{"SCHET", "DTOS(DATE)+UPPER(SCHET)", ""}}};
  return t;
}

const TableLayout& analyticOpeningLayout() {
  static const TableLayout t{"analit0",
                             {text("SCHET", 16), text("CODE", 20), text("VALUTA", 3), amount("DT_BEGIN"),
                              amount("KT_BEGIN")},
                             {{"SCHET", "UPPER(SCHET)+UPPER(CODE)", ""}}};
  return t;
}

const TableLayout& segmentLayout() {
  static const TableLayout t{"sch_seg", {text("SCHET", 16), text("DIM_ID", 10)},
                             {{"SCHET", "UPPER(SCHET)+DIM_ID", ""}}};
  return t;
}

const TableLayout& dimensionLayout() {
  static const TableLayout t{"dim_anl", {text("DIM_ID", 10), text("PREF_SUF", 10)}, {{"DIM_ID", "DIM_ID", ""}}};
  return t;
}

TableLayout settingsLayout(const std::string& file) {
  return {file,
          {text("NAME", 10), text("PARAM1", 200), text("TYPE", 1), F{"CRC", 'N', 10, 0}, F{"ID_ST", 'N', 4, 0},
           text("USER_CODE", 6)},
          {{"NAME", "NAME", ""}}};
}

std::vector<TableLayout> minorDictionaryLayouts() {
  // For example, one("valuta", "CODE", 3) gives a character field of 3 and a tag CODE with the key
  // UPPER(CODE).
  auto one = [](const char* file, const char* field, uint16_t len) {
    return TableLayout{file, {text(field, len)}, {{field, std::string("UPPER(") + field + ")", ""}}};
  };
  return {one("sys_obj", "OBJ_ID", 10),     one("analit_seg", "SEG_ID", 10), one("gdim_item", "ITEM_ID", 10),
          one("group_seg", "GROUP_ID", 10), one("ganalit", "CODE", 20),      one("valuta", "CODE", 3),
          one("partner", "FULLCODE", 20),   one("dic_frmree", "FORM_ID", 10), one("dic_frmstr", "STR_ID", 10),
          one("dic_elem", "ELEM_ID", 10)};
}

// Keeps the order of LedgerState::ledgerTables. The families differ only in the extra tag on the
// monthly ledger and analytic tables.
std::vector<TableLayout> ledgerLayouts() {
  return {ledgerRows("mledger", true),          correspondenceRows("mledgerk"),
          analyticRows("mledgera", true),       analyticCorrespondenceRows("mledgerka"),
          sourceLinks("mledgerm"),              ledgerRows("sledger", false),
          correspondenceRows("sledgerk"),       analyticRows("sledgera", false),
          analyticCorrespondenceRows("sledgerka"), sourceLinks("sledgerm")};
}

}  // namespace gen
