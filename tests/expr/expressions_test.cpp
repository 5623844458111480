/*
 * Compiles expression texts against a record held in memory and checks the type, key length, value
 * or error that results. A test describes fields in a short list, fills the record, variables or
 * other areas of a MemoryEnv, and compiles a text against it. The compiled Expression goes on
 * reading that environment, so later changes show at the next evaluation and the environment must
 * outlive it. Tables of text and expected value go through expectAll, which reports each failure
 * and carries on. Errors found while compiling and errors found while evaluating are told apart by
 * the operation they name.
 */
#include <gtest/gtest.h>

#include <functional>

#include "memory_env.h"
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"
#include "xbase/expr/expression.h"

namespace {

using xbase::Date;
using xbase::Expression;
using xbase::makeDate;
using xbase::Value;

// The tables whose keys and filters the ledger uses.
const char* kAnalit0 = "SCHET C16 CODE C20 VALUTA C3 DT_BEGIN N15.2 KT_BEGIN N15.2";
const char* kMLedger = "ID C22 SCHET C16 DATE D8 PSCHET C2 STATUS C1 LEVEL C1 MAXLEVEL N1 DT0 N19.2 KT0 N19.2";
const char* kMLedgerA = "SCHET C16 CODE C20 DATE D8 DT0 N19.2";
const char* kMLedgerKA = "ID C22 PARENT_ID C22 CODE C20 KORCODE C20 DT N19.2";
const char* kPlan = "SCHET C16 NAME C60 STATUS C1 PSCHET_CTG C2 ANALIT_Y_N L1 LAST_UPD D8 TYPE_SCH C3";
const char* kTmpKanal = "DATE D8 NDOC C6 CODE C60 DT_SUMMA N15.2 KT_SUMMA N15.2 NAME C50 STATIA C6";
const char* kTmp1Order = "SCHET C16 CODE C60 DATE D8 NDOC C6 KSCHET C10 DT_SUMMA N15.2";
const char* kKorDate = "DATE D8 OS_SCHET C16 KOR_SCHET C16 DT_OB N15.2 OS_CODE C60";
const char* kMisc = "RECNO N7 METKA C1 KEY C24 DT_KT C1 CODE_ERR C14 VALUTA C3 SCHET C16 CODE C60 AMOUNT N12.2";

// The length is checked for type C only; entries of other types carry 0 there.
struct Shape {
  const char* fields;
  const char* text;
  char type;
  int length;
};

// Lengths add up from the parts. DTOS(DATE)+NDOC+CODE+STATIA+" " gives 8 + 6 + 60 + 6 + 1 = 81.
TEST(Expressions, KeysAndConditionsOfTheDatabankCompile) {
  const Shape shapes[] = {
      {kAnalit0, "UPPER(SCHET)+UPPER(CODE)", 'C', 36},
      {kAnalit0,
       "!EMPTY(Schet).AND.UPPER(FIELD->Valuta)==m->GlobalValuta.AND.!EMPTY(FIELD->Dt_Begin+FIELD->Kt_Begin)", 'L', 0},
      {kMLedger, "UPPER(SCHET)+DTOS(DATE)", 'C', 24},
      {kMLedger, "DTOS(DATE)", 'C', 8},
      {kMLedger, "UPPER(PSCHET)+DTOS(DATE)+UPPER(SCHET)", 'C', 26},
      {kMLedger, "ID", 'C', 22},
      {kMLedger, "LEVEL=\"1\"", 'L', 0},
      {kMLedgerA, "UPPER(SCHET+CODE)+DTOS(DATE)", 'C', 44},
      {kMLedgerA, "UPPER(SCHET+DTOS(DATE)+CODE)", 'C', 44},
      {kMLedgerKA, "PARENT_ID+UPPER(CODE+KORCODE)", 'C', 62},
      {kMLedgerKA, "PARENT_ID", 'C', 22},
      {kPlan, "UPPER(SCHET)", 'C', 16},
      {kPlan, "UPPER(Schet)", 'C', 16},
      {kPlan, "!EMPTY(LAST_UPD)", 'L', 0},
      {kPlan, "FIELD->Status==\"0\"", 'L', 0},
      {kPlan, "Status!=\"0\"", 'L', 0},
      {kTmpKanal, "DTOS(DATE)+NDOC+CODE+STATIA+\" \"", 'C', 81},
      {kTmpKanal, "DTOS(Field->DATE)+\" \"+\"99999\"", 'C', 14},
      {kTmp1Order, "SCHET+CODE+DTOS(DATE)+NDOC+KSCHET+ \" \"", 'C', 101},
      {kTmp1Order, "SCHET+KSCHET+ \" \"", 'C', 27},
      {kKorDate, "Field->Os_Schet+DTOS(Field->DATE)+Field->Kor_Schet+\" \"+\"99999\"", 'C', 46},
      {kKorDate, "Field->Os_Schet+Field->Kor_Schet+\" \"+\"99999\"", 'C', 38},
      {kMisc, "FIELD->RECNO", 'N', 0},
      {kMisc, "KEY+DT_KT", 'C', 25},
      {kMisc, "UPPER(SCHET+CODE)", 'C', 76},
      {kMisc, "UPPER(Field->CODE_ERR)+\" \"+\"99999\"", 'C', 20},
      {kMisc, "Field->Schet+Field->code+\" \"+\"99999\"", 'C', 82},
      {kMisc, "Valuta+Schet+Code+\" \"+\"99999\"", 'C', 85},
      {kMisc, "AMOUNT > 0", 'L', 0},
      {kMisc, "SCHET=\"62\"", 'L', 0},
      {kMisc, "SCHET>=\"60\".AND.SCHET<=\"62\"", 'L', 0},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.text);
    MemoryEnv env(s.fields);
    // Set for every shape, though only the opening balance filter reads it.
    env.setMemvar("GlobalValuta", Value(std::string(OEM("РУБ"))));
    Expression e = Expression::compile(s.text, env);
    EXPECT_EQ(e.text(), s.text);
    EXPECT_EQ(e.type(), s.type);
    if (s.type == 'C') {
      // The length announced must equal the size of a key really built, here from a record no
      // field of which has been set.
      EXPECT_EQ(e.length(), s.length);
      std::string key;
      e.evalText(key);
      EXPECT_EQ(key.size(), static_cast<std::size_t>(s.length));
    }
  }
}

TEST(Expressions, OpeningBalanceFilter) {
  MemoryEnv env(kAnalit0);
  // Stored in capitals and read as m->GlobalValuta below, so variable names must match without
  // regard to case.
  env.setMemvar("GLOBALVALUTA", Value(std::string(OEM("РУБ"))));
  Expression f = Expression::compile(
      "!EMPTY(Schet).AND.UPPER(FIELD->Valuta)==m->GlobalValuta.AND.!EMPTY(FIELD->Dt_Begin+FIELD->Kt_Begin)", env);
  struct Row {
    const char* schet;
    std::string valuta;
    double dt, kt;
    bool visible;
  };
  const Row rows[] = {
      {"62", std::string(OEM("РУБ")), 100, 0, true},
      {"62", std::string(OEM("РУБ")), 0, 0.01, true},
      {"62", std::string(OEM("РУБ")), 5, -5, false},       // the sum is what must be non-zero
      {"62", std::string(OEM("РУБ")), 0, 0, false},
      {"", std::string(OEM("РУБ")), 100, 0, false},
      {"62", std::string(ANSI("РУБ")), 100, 0, false},     // the 1251 form is another currency
      {"62", "USD", 100, 0, false},
      {"62", std::string(OEM("РУ")), 100, 0, false},       // == is exact
  };
  for (const Row& r : rows) {
    // Blanks the fields left from the row before. The variable has to survive this, since it is
    // set only once, ahead of the loop.
    env.clear();
    env.set("SCHET", r.schet);
    env.set("VALUTA", r.valuta);
    env.set("DT_BEGIN", r.dt);
    env.set("KT_BEGIN", r.kt);
    EXPECT_EQ(f.evalLogical(), r.visible) << r.schet << " " << r.valuta << " " << r.dt << " " << r.kt;
  }
  // The variable is read at every evaluation.
  env.clear();
  env.set("SCHET", "62");
  env.set("VALUTA", "USD");
  env.set("DT_BEGIN", 1.0);
  EXPECT_FALSE(f.evalLogical());
  // Nothing is compiled again and the record is unchanged; the new value of the variable alone
  // turns the result round.
  env.setMemvar("GlobalValuta", Value("USD"));
  EXPECT_TRUE(f.evalLogical());
}

TEST(Expressions, LedgerKeysFromARecord) {
  MemoryEnv env(kMLedger);
  // Three characters in a field of sixteen, so thirteen blanks follow them in the key. UPPER turns
  // the byte EA into CA and z into Z.
  env.set("SCHET", "\xEA\x31z");  // к1z
  env.set("PSCHET", "a");
  env.set("DATE", makeDate(2024, 3, 15));
  std::string key;
  Expression::compile("UPPER(SCHET)+DTOS(DATE)", env).evalText(key);
  EXPECT_EQ(key, "\xCA\x31Z             20240315");
  Expression::compile("UPPER(PSCHET)+DTOS(DATE)+UPPER(SCHET)", env).evalText(key);
  EXPECT_EQ(key, "A 20240315\xCA\x31Z             ");
  // A stored date that is no calendar date reads as empty.
  Expression dtos = Expression::compile("DTOS(DATE)", env);
  // Blank, 30 February, a letter among the digits, year 0 and month 13. Each gives eight blanks,
  // so the key keeps its length.
  for (const char* stored : {"", "20240230", "2024031x", "00000101", "20241301"}) {
    env.set("DATE", stored);
    dtos.evalText(key);
    EXPECT_EQ(key, "        ") << stored;
  }
  // 2000 is a leap year although it divides by 100, so this day is valid.
  env.set("DATE", "20000229");
  dtos.evalText(key);
  EXPECT_EQ(key, "20000229");

  env.set("LEVEL", "1");
  Expression level = Expression::compile("LEVEL=\"1\"", env);
  EXPECT_TRUE(level.evalLogical());
  env.set("LEVEL", "2");
  EXPECT_FALSE(level.evalLogical());

  MemoryEnv plan(kPlan);
  Expression changed = Expression::compile("!EMPTY(LAST_UPD)", plan);
  EXPECT_FALSE(changed.evalLogical());
  plan.set("LAST_UPD", makeDate(2024, 1, 1));
  EXPECT_TRUE(changed.evalLogical());
  Expression groups = Expression::compile("FIELD->Status==\"0\"", plan);
  Expression others = Expression::compile("Status!=\"0\"", plan);
  // The field is one character wide, so == and != are exact opposites here, and a blank status
  // counts among the others.
  for (const char* status : {"0", "1", " "}) {
    plan.set("STATUS", status);
    EXPECT_EQ(groups.evalLogical(), std::string(status) == "0") << status;
    EXPECT_EQ(others.evalLogical(), std::string(status) != "0") << status;
  }
}

// ---- operator semantics --------------------------------------------------

struct Case {
  const char* text;
  Value expected;
};

// Each case has its own try block, so a text that fails to compile or evaluate is reported and the
// following ones still run.
void expectAll(MemoryEnv& env, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Value v = Expression::compile(c.text, env).eval();
      // The kind is compared separately, so a result of the wrong type is reported as such and not
      // merely as unequal.
      EXPECT_EQ(v.kind(), c.expected.kind());
      EXPECT_TRUE(v == c.expected) << (v.isText() ? "\"" + v.text() + "\"" : v.isNumber() ? std::to_string(v.number()) : "");
    } catch (const xbase::Error& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// Filter texts made from order scopes: key, operator, bound literal.
TEST(Expressions, ScopeFilterTexts) {
  MemoryEnv env("SCHET C16 DATE D8 AMOUNT N12.2 FLAG L1");
  // The value itself holds a double quote, so the literals compared with it in full are written in
  // square brackets.
  env.set("SCHET", "a\"b");
  // CTOD takes the day first: 05/03/99 is 5 March 1999.
  env.set("DATE", makeDate(1999, 3, 5));
  env.set("AMOUNT", -1.25);
  expectAll(env, {
      {"SCHET=[a\"b]", true},
      {"SCHET>=\"a\".AND.SCHET<=[a\"c]", true},
      {"UPPER(SCHET)=\"A\"", true},
      {"DATE=Ctod(\"05/03/99\")", true},
      {"DTOS(DATE)>=\"19990301\".AND.DTOS(DATE)<=\"19990331\"", true},
      {"AMOUNT>=-1.5.AND.AMOUNT<=2", true},
      {"FLAG=.F.", true},
  });
}

// The single = looks only as far as the right side reaches, so "ABC" equals "AB" but not the other
// way round. The ordering operators follow the same rule: "ABC" is both >= and <= "AB", and not
// greater than it.
TEST(Expressions, TextComparisonsWithExactOff) {
  // CODE stays unset and reads as five blanks. It equals "" under =, but under == only a text of
  // five blanks.
  MemoryEnv env("CODE C5");
  expectAll(env, {
                     {"\"ABC\" = \"AB\"", true},   // left begins with right
                     {"\"AB\" = \"ABC\"", false},
                     {"\"ABC\" = \"\"", true},
                     {"\"ABC\" == \"AB\"", false},  // == compares whole texts
                     {"\"AB \" == \"AB\"", false},
                     {"\"AB\" == \"AB\"", true},
                     {"\"ABC\" != \"AB\"", false},
                     {"\"ABC\" <> \"ABD\"", true},
                     {"\"ABC\" # \"AB\"", false},
                     {"\"AB\" < \"ABC\"", true},
                     {"\"ABC\" > \"AB\"", false},
                     {"\"ABC\" >= \"AB\"", true},
                     {"\"ABC\" <= \"AB\"", true},
                     {"\"B\" > \"A\"", true},
                     {"\"\xE0\" > \"Z\"", true},  // unsigned bytes
                     {"\"a\" $ \"cab\"", true},
                     {"\"d\" $ \"cab\"", false},
                     {"\"\" $ \"cab\"", false},
                     {"CODE = \"\"", true},
                     {"CODE == \"     \"", true},
                     {"CODE == \"\"", false},
                 });
}

// False sorts below true, dates compare by calendar order, and the two ways of writing an empty
// date give equal values.
TEST(Expressions, OtherComparisons) {
  MemoryEnv env("CODE C5");
  expectAll(env, {
                     {"1 = 1.0", true},
                     {"2 > 10", false},
                     {"-1 < 0", true},
                     {".T. > .F.", true},
                     {".T. = .T.", true},
                     {".F. != .T.", true},
                     {"STOD(\"20240101\") < STOD(\"20240102\")", true},
                     {"STOD(\"\") = CTOD(\"  /  /  \")", true},
                     {"{^2024-03-05} == STOD(\"20240305\")", true},
                 });
}

// Powers group from the left: 2^3^2 is 8^2 = 64, where grouping from the right would give 512.
// Subtracting texts keeps the total length: "ab  " and "cd " hold three blanks, and all three end
// up behind "abcd".
TEST(Expressions, Arithmetic) {
  MemoryEnv env("CODE C5");
  expectAll(env, {
                     {"2+3*4", 14.0},
                     {"(2+3)*4", 20.0},
                     {"2**10", 1024.0},
                     {"2^3^2", 64.0},  // left to right
                     {"7 % 3", 1.0},
                     {"-3 + 1", -2.0},
                     {"- -3", 3.0},
                     {"10/4", 2.5},
                     {".5 + 1.", 1.5},
                     {"\"ab  \" + \"cd\"", "ab  cd"},
                     {"\"ab  \" - \"cd \"", "abcd   "},  // trailing blanks move to the end
                     {"STOD(\"20240228\") + 2", Value(makeDate(2024, 3, 1))},
                     {"1 + STOD(\"20241231\")", Value(makeDate(2025, 1, 1))},
                     {"STOD(\"20240301\") - 1", Value(makeDate(2024, 2, 29))},
                     {"STOD(\"20240301\") - STOD(\"20240201\")", 29.0},
                 });
}

// The operands are chosen so that a wrong grouping changes the result. Doing .OR. first in the
// first case would give false, and applying ! to the whole second case would give true.
TEST(Expressions, LogicalOperators) {
  MemoryEnv env("CODE C5");
  expectAll(env, {
                     {".T. .OR. .F. .AND. .F.", true},  // .AND. binds tighter
                     {"!.F. .AND. .F.", false},         // ! binds tighter than .AND.
                     {".NOT. 1 = 2", true},             // ... and looser than comparisons
                     {".t..and..y.", true},
                     {".N. .or. .f.", false},
                     {"!(1 = 1)", false},
                     {"1 = 1 .AND. \"a\" $ \"abc\"", true},
                 });
  // Right sides that would fail are not evaluated once the result is known.
  EXPECT_FALSE(Expression::compile(".F. .AND. m->Missing", env).evalLogical());
  // A constant 1/0 has to pass compilation as well; the division would fail only when it is
  // evaluated.
  EXPECT_TRUE(Expression::compile(".T. .OR. 1/0 = 1", env).evalLogical());
}

TEST(Expressions, Functions) {
  // Field widths show in several results. STR(AMOUNT) is 12 wide with two decimals as declared,
  // while STR(AMOUNT*2) is a computed number and comes out 10 wide without decimals.
  MemoryEnv env("AMOUNT N12.2 QTY N5 NAME C10 DT D8");
  // With no decimals asked for, STR rounds, so 1234.5 in eight places becomes 1235. A number too
  // wide for its place, such as 123456 in three, becomes asterisks.
  env.set("AMOUNT", 1234.5);
  env.set("QTY", 42.0);
  env.set("NAME", "ab");
  env.set("DT", makeDate(2024, 3, 5));
  env.setRecno(17);
  // Cases at the edges: UPPER leaves the byte B8 alone and LOWER leaves A8. SUBSTR takes a start
  // of 0 as 1 and counts a negative start from the end. PADC puts the odd fill character on the
  // right. ROUND goes away from zero at a half, while INT cuts towards zero. DATE() is expected to
  // be one fixed day, so it must come from the environment and not from the clock.
  expectAll(env, {
      {"UPPER(\"ab\xE0\xFF\xB8\")", "AB\xC0\xDF\xB8"},
      {"LOWER(\"AB\xC0\xDF\xA8\")", "ab\xE0\xFF\xA8"},
      {"DTOS(DT)", "20240305"},
      {"DTOC(DT)", "05/03/24"},
      {"STOD(\"20240229\")", Value(makeDate(2024, 2, 29))},
      {"STOD(\"20230229\")", Value(Date{})},
      {"CTOD(\"05/03/24\")", Value(makeDate(1924, 3, 5))},
      {"STR(AMOUNT)", "     1234.50"},  // a field's own width and decimals
      {"STR(QTY)", "   42"},
      {"STR(AMOUNT, 8)", "    1235"},
      {"STR(AMOUNT, 8, 1)", "  1234.5"},
      {"STR(AMOUNT*2)", "      2469"},
      {"STR(123456, 3)", "***"},
      {"VAL(\"  -12.50xyz\")", -12.5},
      {"VAL(\"abc\")", 0.0},
      {"SUBSTR(\"abcdef\", 2, 3)", "bcd"},
      {"SUBSTR(\"abcdef\", 4)", "def"},
      {"SUBSTR(\"abcdef\", -2)", "ef"},
      {"SUBSTR(\"abcdef\", 0, 2)", "ab"},
      {"SUBSTR(\"abc\", 5)", ""},
      {"SUBSTR(\"abc\", 2, -1)", ""},
      {"LEFT(\"abc\", 2)", "ab"},
      {"LEFT(\"abc\", 5)", "abc"},
      {"LEFT(\"abc\", -1)", ""},
      {"RIGHT(\"abc\", 2)", "bc"},
      {"RIGHT(\"abc\", 9)", "abc"},
      {"TRIM(NAME)", "ab"},
      {"RTRIM(\" a  \")", " a"},
      {"LTRIM(\"  a \")", "a "},
      {"ALLTRIM(\"  a b  \")", "a b"},
      {"PADR(NAME, 4)", "ab  "},
      {"PADR(\"abcdef\", 3)", "abc"},
      {"PADL(\"ab\", 4)", "  ab"},
      {"PADL(\"abcdef\", 3)", "abc"},
      {"PADC(\"ab\", 5, \"*\")", "*ab**"},
      {"PADL(QTY, 4, \"0\")", "0042"},
      {"LEN(NAME)", 10.0},
      {"LEN(TRIM(NAME))", 2.0},
      {"SPACE(3)", "   "},
      {"REPLICATE(\"ab\", 3)", "ababab"},
      {"EMPTY(\"  \")", true},
      {"EMPTY(NAME)", false},
      {"EMPTY(0)", true},
      {"EMPTY(AMOUNT - 1234.5)", true},
      {"EMPTY(STOD(\"\"))", true},
      {"EMPTY(DT)", false},
      {"EMPTY(.F.)", true},
      {"IIF(AMOUNT > 0, \"D\", \"K\")", "D"},
      {"IF(1 > 2, 1, 2)", 2.0},
      {"IIF(.F., 1, \"x\")", "x"},
      {"YEAR(DT) * 10000 + MONTH(DT) * 100 + DAY(DT)", 20240305.0},
      {"YEAR(STOD(\"\"))", 0.0},
      {"DATE()", Value(makeDate(2024, 5, 17))},
      {"ROUND(8.995, 2)", 9.0},
      {"ROUND(-2.5, 0)", -3.0},
      {"INT(-2.7)", -2.0},
      {"ABS(-3)", 3.0},
      {"AT(\"c\", \"abcd\")", 3.0},
      {"CHR(65) + CHR(255)", "A\xFF"},
      {"ASC(\"\xC0\")", 192.0},
      {"MAX(1, 2) + MIN(5, 3)", 5.0},
      {"BOM(DT) + 0", Value(makeDate(2024, 3, 1))},
      {"EOM(DT)", Value(makeDate(2024, 3, 31))},
      {"RECNO()", 17.0},
      {"DELETED()", false},
      {"upper(name)", "AB        "},
  });
  // The same environment gave false in the list above, so the mark is read at evaluation like a
  // field.
  env.setDeleted(true);
  EXPECT_TRUE(Expression::compile("DELETED()", env).evalLogical());
}

TEST(Expressions, FieldKindsAndReferences) {
  MemoryEnv env("N1 N8.2 FLAG L1 NOTE M10 D D8");
  MemoryEnv other("SCHET C4 SUM N6.1", "other.dbf");
  // The other environment is passed by address, so it must stay alive as long as expressions read
  // it. The alias is found in any letter case.
  env.addOther("Plan", &other);
  other.set("SCHET", "62");
  other.set("SUM", 12.5);
  env.setMemvar("Curr_Main", Value(2));
  // Memo text is supplied apart from the record; the field reads as the text itself, without
  // padding to its width.
  env.setMemo("NOTE", "memo text");
  expectAll(env, {
      {"N1", 0.0},  // blank N reads as 0
      {"EMPTY(D)", true},
      {"FLAG", false},
      {"NOTE", "memo text"},
      {"Plan->SCHET", "62  "},
      {"plan->Sum * 2", 25.0},
      {"M->CURR_MAIN + 1", 3.0},
      {"m->curr_main", 2.0},
      {"MEMVAR->Curr_Main", 2.0},
      {"Curr_Main", 2.0},  // a bare name that is no field is a variable
      {"_FIELD->N1 + FIELD->n1", 0.0},
  });
  // T and Y in either case are true. Any other byte tried here, the question mark and the blank
  // included, reads as false and not as an error.
  for (const auto& [byte, truth] : std::initializer_list<std::pair<const char*, bool>>{
           {"T", true}, {"t", true}, {"Y", true}, {"y", true}, {"F", false}, {"?", false}, {" ", false}}) {
    env.set("FLAG", byte);
    EXPECT_EQ(Expression::compile("FLAG", env).evalLogical(), truth) << byte;
  }
  // Other work areas are read at evaluation, from their current record.
  Expression e = Expression::compile("Plan->SCHET", env);
  // Changed after the expression was compiled, so the result must be the new value, padded to the
  // four characters of the field.
  other.set("SCHET", "99");
  EXPECT_EQ(e.eval().text(), "99  ");
}

TEST(Expressions, BinaryFieldTypes) {
  MemoryEnv env("I I4 I2 I4.2 B B8 Y Y8.4 T T8");
  // Writes raw bytes into the record at the field's offset. Nothing checks the size, so n must
  // equal the width declared for the field.
  auto put = [&](const char* name, const void* bytes, std::size_t n) {
    const auto& f = env.field(env.fieldIndex(name));
    std::memcpy(env.record().data() + f.offset, bytes, n);
  };
  int32_t i = -123456;
  put("I", &i, 4);
  // The field is declared with two decimals, so the stored whole number is divided by 100: 12345
  // reads as 123.45.
  int32_t i2 = 12345;
  put("I2", &i2, 4);
  double b = 3.25;
  put("B", &b, 8);
  int64_t y = 123456;  // 12.3456
  put("Y", &y, 8);
  // The first number is the day, and 2460325 is the Julian day number of 15 January 2024. The
  // second leaves the result of DTOS unchanged.
  uint32_t t[2] = {2460325, 1000};
  put("T", t, 8);
  expectAll(env, {
      {"I", -123456.0},
      {"I2", 123.45},
      {"B", 3.25},
      {"Y", 12.3456},
      {"DTOS(T)", "20240115"},
  });
}

// ---- type, length and errors ----------------------------------------------

TEST(Expressions, TypeAndLengthComeFromABlankRecord) {
  MemoryEnv env("SCHET C16 AMOUNT N12.2 DT D8");
  env.set("SCHET", "62");
  env.set("AMOUNT", 5.0);
  Expression trimmed = Expression::compile("TRIM(SCHET)", env);
  EXPECT_EQ(trimmed.type(), 'C');
  EXPECT_EQ(trimmed.length(), 0);  // blank on a blank record, whatever the current one holds
  // On a blank record AMOUNT is 0, so the type is taken from the DT branch. The current record
  // holds 5, so evaluation still returns the text of SCHET.
  Expression mixed = Expression::compile("IIF(AMOUNT > 0, SCHET, DT)", env);
  EXPECT_EQ(mixed.type(), 'D');
  EXPECT_EQ(mixed.eval().text(), "62              ");
  // Twelve characters from the width of AMOUNT and sixteen from SCHET.
  EXPECT_EQ(Expression::compile("STR(AMOUNT)+SCHET", env).length(), 28);
  EXPECT_EQ(Expression::compile("AMOUNT", env).type(), 'N');
  EXPECT_EQ(Expression::compile("DT", env).type(), 'D');
  env.set("DT", makeDate(2024, 2, 29));
  EXPECT_EQ(Expression::compile("DT + 1", env).evalDate(), makeDate(2024, 3, 1));

  // A variable that appears only after compiling.
  Expression later = Expression::compile("SCHET + M->Suffix", env);
  // The missing variable did not stop compilation, and the length is worked out with the value
  // present when it is asked for: 16 + 3 = 19.
  env.setMemvar("Suffix", Value("abc"));
  EXPECT_EQ(later.type(), 'C');
  EXPECT_EQ(later.length(), 19);
}

// The message must hold both the fault and the full text of the expression. The file is compared
// with a fixed name, so the environment passed in has to be created as bank.dbf.
void expectCompileError(MemoryEnv& env, const std::string& text, const std::string& fragment) {
  SCOPED_TRACE(text);
  try {
    Expression::compile(text, env);
    ADD_FAILURE() << "compiled";
  } catch (const xbase::Error& e) {
    EXPECT_EQ(e.operation(), "compile expression");
    EXPECT_EQ(e.file(), "bank.dbf");
    EXPECT_NE(e.description().find(fragment), std::string::npos) << e.description();
    EXPECT_NE(e.description().find(text), std::string::npos) << e.description();
  }
}

TEST(Expressions, CompileErrorsNameTheFaultTheTextAndTheTable) {
  MemoryEnv env("SCHET C16 AMOUNT N12.2 DT D8", "bank.dbf");
  expectCompileError(env, "FOO(SCHET)", "unknown function FOO");
  // A shortened function name is not accepted for the full one.
  expectCompileError(env, "UPPE(SCHET)", "unknown function UPPE");
  expectCompileError(env, "UPPER(SCHETX)", "unknown field SCHETX");
  expectCompileError(env, "FIELD->NOPE", "unknown field NOPE");
  // The alias appears in the message in capitals, whatever its spelling in the text.
  expectCompileError(env, "Nowhere->SCHET", "unknown alias NOWHERE");
  expectCompileError(env, "UPPER(SCHET", "')' or ',' expected");
  expectCompileError(env, "SCHET +", "syntax error");
  expectCompileError(env, "SCHET SCHET", "syntax error");
  expectCompileError(env, "", "syntax error");
  expectCompileError(env, "\"abc", "unterminated text");
  expectCompileError(env, "SCHET & 1", "unexpected character");
  expectCompileError(env, "{^2024-02-30}", "bad date literal");
  // Types known from fields and literals are checked while compiling, so these fail without any
  // record being evaluated.
  expectCompileError(env, "SCHET + 1", "type mismatch");
  expectCompileError(env, "UPPER(AMOUNT)", "type mismatch");
  expectCompileError(env, "AMOUNT = \"1\"", "type mismatch");
  expectCompileError(env, "DT + DT", "type mismatch");
  expectCompileError(env, "!SCHET", "type mismatch");
  expectCompileError(env, "-SCHET", "type mismatch");
  expectCompileError(env, "SUBSTR(SCHET)", "takes 2 to 3 arguments");
  expectCompileError(env, "DATE(1)", "takes 0 arguments");
  // Deep nesting must end in an ordinary error. The message still has to contain the whole text of
  // 10001 characters.
  expectCompileError(env, std::string(5000, '(') + "1" + std::string(5000, ')'), "nested too deeply");
}

TEST(Expressions, EvaluationErrors) {
  MemoryEnv env("SCHET C16 AMOUNT N12.2", "bank.dbf");
  auto expectEvalError = [&](const char* text, const char* fragment) {
    SCOPED_TRACE(text);
    // Compiled outside the try block on purpose: an error at this stage must fail the test and not
    // pass for the evaluation error that is expected.
    Expression e = Expression::compile(text, env);
    try {
      e.eval();
      ADD_FAILURE() << "evaluated";
    } catch (const xbase::Error& err) {
      EXPECT_EQ(err.operation(), "evaluate expression");
      EXPECT_EQ(err.file(), "bank.dbf");
      EXPECT_NE(err.description().find(fragment), std::string::npos) << err.description();
    }
  };
  expectEvalError("AMOUNT / 0", "division by zero");
  // AMOUNT was left blank and reads as 0, so the remainder fails just like the division.
  expectEvalError("7 % AMOUNT", "division by zero");
  expectEvalError("M->Missing", "Missing");
  // The type of a variable is not known when the text is compiled, so the mismatches below show up
  // only at evaluation.
  env.setMemvar("Num", Value(5));
  expectEvalError("SCHET + M->Num", "type mismatch");
  expectEvalError("UPPER(M->Num)", "type mismatch");
  expectEvalError("SCHET = M->Num", "type mismatch");
  expectEvalError("M->Num $ SCHET", "type mismatch");
  expectEvalError("SPACE(100000)", "too large");
  // Two characters repeated 50000 times would be 100000 bytes, the same size that SPACE refuses
  // above.
  expectEvalError("REPLICATE(\"ab\", 50000)", "too long");
}

}  // namespace
