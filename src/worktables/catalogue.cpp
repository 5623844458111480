// The catalogue of report work tables: structures and orders.
#include "worktables/m_open.h"

#include "xbase/core/codepage.h"

namespace worktables {
namespace {

using xbase::FieldSpec;

// Names are stored in upper case, so a mixed spelling in the catalogue below, such as "Kor_SChet",
// becomes KOR_SCHET in the table.
FieldSpec text(const char* name, uint16_t len) { return {xbase::upper(name), 'C', len, 0}; }
// Of the 19 positions three are decimals and one is the point, which leaves 15 for the whole part
// and a minus sign.
FieldSpec amount(const char* name) { return {xbase::upper(name), 'N', 19, 3}; }
FieldSpec number(const char* name, uint16_t len) { return {xbase::upper(name), 'N', len, 0}; }
FieldSpec date(const char* name) { return {xbase::upper(name), 'D', 8, 0}; }

// TMP_KANAL and TMP_KAN share this structure and one key expression, so the CODE width sets their
// key length: DTOS 8 + NDOC 6 + CODE + STATIA 6 + one blank gives 81 for a width of 60 and 31 for
// a width of 10.
std::vector<FieldSpec> kanal(uint16_t codeWidth) {
  return {date("DATE"),      text("NDOC", 6),  text("CODE", codeWidth), amount("DT_SUMMA"),
          amount("KT_SUMMA"), text("NAME", 50), text("STATIA", 6)};
}

// `head` is a copy that gets extended, so the identifying fields come first and the six amounts
// follow: TMP ends up with 2 + 6 = 8 fields, TMPANAL with 9.
std::vector<FieldSpec> turnovers(std::vector<FieldSpec> head) {
  for (const char* n : {"DtOb", "KtOb", "DtOst", "KtOst", "DtOb_n", "KtOb_n"}) head.push_back(amount(n));
  return head;
}

}  // namespace

// The names do more than label the entries: M_OPEN_BASE uses them as work area aliases, and its
// rules for redrawing file names, erasing old indexes and remembering MY_METKA files compare them
// with upper-case literals. Renaming an entry here without changing those literals switches its
// special handling off.
const std::vector<WorkTableLayout>& workTableCatalogue() {
  // Built on the first call and kept until the program ends, so the pointers findWorkTable hands
  // out stay valid; the vector must not change after that.
  static const std::vector<WorkTableLayout> catalogue = {
      {"MY_METKA", {number("RECNO", 7), text("METKA", 1)}, {{"RECNO", "FIELD->RECNO"}}},
      {"INDEXTMP",
       {text("KEY", 24), text("DT_KT", 1), number("MAIN_REC", 7), text("NAME", 25)},
       {{"MY_TAG", "KEY+DT_KT"}}},
      {"PROVTMP",
       {text("SCHET", 16), text("CODE", 60), text("NAME", 50), amount("SUMMA")},
       {{"SCHET", "UPPER(SCHET+CODE)"}}},
      {"TMP_KANAL", kanal(60), {{"DATE", "DTOS(DATE)+NDOC+CODE+STATIA+\" \""}}},
      {"TMP_KAN", kanal(10), {{"DATE", "DTOS(DATE)+NDOC+CODE+STATIA+\" \""}}},
      {"TMP_GOLOVA",
       {text("ORDER", 3), text("SCHET", 16), text("KSCHET", 16), amount("DT_SUMMA"), amount("KT_SUMMA")},
       {{"DATE", "ORDER+SCHET+KSCHET+\" \""}}},
      {"TMP1_ORDER",
       {text("SCHET", 16), text("CODE", 60), date("DATE"), text("NDOC", 6), text("KSCHET", 10),
        amount("DT_SUMMA"), amount("KT_SUMMA"), text("ANALIT", 60), text("NAMEOPER", 40)},
       {{"SCHET", "SCHET+CODE+DTOS(DATE)+NDOC+KSCHET+ \" \""}, {"SCHETS", "SCHET+KSCHET+ \" \""}}},
      {"TMP2_ORDER",
       {text("REC_TMP1", 6), text("DT_SCHET", 16), text("KT_SCHET", 16), amount("SUMMA")},
       {{"REC", "REC_TMP1+DT_SCHET+KT_SCHET+\" \""}}},
      {"TMP_BOOK",
       {date("DATE"), text("NDOC", 6), text("NAME", 50), amount("DT_K_SUMMA"), amount("KT_K_SUMMA"),
        amount("DT_R_SUMMA"), amount("KT_R_SUMMA"), text("STATUS", 1), text("STATIA", 6)},
       {{"SCHET", "STATUS+DTOS(DATE)+NDOC+STATIA+\" \""}}},
      {"ERROR", {text("CODE_ERR", 14), text("NAME_ERR", 150)}, {{"", "UPPER(Field->CODE_ERR)+\" \"+\"99999\""}}},
      {"TMPPERE",
       {text("SCHET", 16), text("CODE", 60), amount("Dt_SUMMA"), amount("Kt_SUMMA")},
       {{"", "Field->Schet+Field->code+\" \"+\"99999\""}}},
      {"KORTMP",
       {text("OS_SCHET", 16), text("Kor_SChet", 16), amount("Dt_Ob"), amount("Kt_Ob")},
       {{"", "Field->Os_Schet+Field->Kor_Schet+\" \"+\"99999\""}}},
      {"KORDATE",
       {date("DATE"), text("OS_SCHET", 16), text("Kor_SChet", 16), amount("Dt_Ob"), amount("Kt_Ob"),
        text("OS_CODE", 60), text("Kor_CODE", 60)},
       {{"", "Field->Os_Schet+DTOS(Field->DATE)+Field->Kor_Schet+\" \"+\"99999\""}}},
      {"VALUTATMP",
       {date("DATE"), amount("DT_SUMMA"), amount("KT_SUMMA"), amount("DT_GLOBAL"), amount("KT_GLOBAL")},
       {{"", "DTOS(Field->DATE)+\" \"+\"99999\""}}},
      {"TMP", turnovers({text("Valuta", 3), text("SCHET", 16)}), {{"", "Valuta+Schet+\" \"+\"99999\""}}},
      {"TMPANAL",
       turnovers({text("Valuta", 3), text("SCHET", 16), text("CODE", 60)}),
       {{"", "Valuta+Schet+Code+\" \"+\"99999\""}}},
      {"TMPSCHET", turnovers({text("Valuta", 3), text("SCHET", 16)}), {{"", "Valuta+Schet+\" \"+\"99999\""}}},
      {"TMPDATE", {date("Date"), amount("DtOst"), amount("KtOst")}, {{"", "Field->DATE"}}},
      {"KORANALTMP",
       {text("OS_SCHET", 16), text("OS_Anal", 60), text("Kor_SChet", 16), text("Kor_Anal", 60), amount("Dt_Ob"),
        amount("Kt_Ob")},
       {{"", "Os_Schet+Os_Anal+Kor_Schet+Kor_Anal+\" \"+\"99999\""}}},
  };
  return catalogue;
}

// M_OPEN_BASE asks here before it tries ordinary tables, so a name added to the catalogue hides a
// table file of the same name when the entry uses the short form. A null result sends the caller
// on to the ordinary file.
const WorkTableLayout* findWorkTable(std::string_view name) {
  for (const WorkTableLayout& layout : workTableCatalogue()) {
    if (xbase::equalsNoCase(layout.name, name)) return &layout;
  }
  return nullptr;
}

}  // namespace worktables
