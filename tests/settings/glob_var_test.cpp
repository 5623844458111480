// The global variable store: text forms, reads and writes through tables,
// table creation with its companions, and the peer-made settings tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "settings/glob_var.h"
#include "settings/temp_bank.h"
#include "tables/util.h"
#include "xbase/cdx/index_check.h"
#include "xbase/cdx/index_file.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/dbf/table.h"
#include "xbase/work_area.h"

namespace {

using settings_test::list;
using settings_test::TempBank;
using xbase::Date;
using xbase::Value;

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Record contents of a table file: NAME -> {PARAM1, TYPE}, deleted rows left out.
std::map<std::string, std::pair<std::string, std::string>> records(const std::string& path) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  auto table = xbase::Table::open(path, platform::OpenMode::SharedReadOnly);
  EXPECT_TRUE(table) << path;
  // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
  // above and the caller gets an empty map.
  if (!table) return out;
  std::vector<uint8_t> rec(table->recordLength());
  const int name = table->fieldIndex("NAME"), param = table->fieldIndex("PARAM1"),
            type = table->fieldIndex("TYPE");
  for (uint32_t r = 1; r <= table->recordCount(); ++r) {
    table->read(r, rec.data());
    // The first byte of a DBF record is its deletion mark, an asterisk when the record is deleted.
    if (rec[0] == '*') continue;
    // Keys keep the full width of NAME, so lookups need the padding blanks. Records with equal
    // names share one entry, the last one read.
    out[table->getField(rec.data(), name).text()] = {table->getField(rec.data(), param).text(),
                                                     table->getField(rec.data(), type).text()};
  }
  return out;
}

TEST(GlobVarText, EncodesEachKind) {
  struct Case {
    Value value;
    std::string text;
  };
  // Numbers are right-aligned in 19 characters. Whole ones have no point, as in 17 blanks and 16;
  // others get six decimals, so 2.25 takes 8 characters after 11 blanks and a third is rounded to
  // 0.333333. An empty date becomes 8 blanks, and text keeps its trailing blanks but is cut at 200
  // characters.
  const Case cases[] = {
      {16, blanks(17) + "16"},
      {1.5, blanks(11) + "1.500000"},
      {2.25, blanks(11) + "2.250000"},
      {0, blanks(18) + "0"},
      {-7, blanks(17) + "-7"},
      {1.0 / 3, blanks(11) + "0.333333"},
      {Date{}, blanks(8)},
      {xbase::makeDate(2024, 1, 31), "20240131"},
      {true, "T"},
      {false, "F"},
      {"abc  ", "abc  "},
      {std::string(250, 'x'), std::string(200, 'x')},
  };
  for (const Case& c : cases) {
    auto text = settings::encodeGlobValue(c.value);
    ASSERT_TRUE(text.has_value()) << c.text;
    EXPECT_EQ(*text, c.text);
  }
}

TEST(GlobVarText, ValuesWithoutTextFormAreRefused) {
  EXPECT_FALSE(settings::encodeGlobValue(Value()));
  EXPECT_FALSE(settings::encodeGlobValue(list({1, 2})));
  EXPECT_FALSE(settings::encodeGlobValue(1e19));                // 20 digits
  // A fraction spends 7 characters on the point and six decimals. With 13 digits in front it needs
  // 20, over the limit of 19; the 11 digits in the last check need 18 and fit.
  EXPECT_FALSE(settings::encodeGlobValue(1234567890123.5));     // 13 before the point
  EXPECT_TRUE(settings::encodeGlobValue(-123456789012345678.0));  // 19 with the sign
  EXPECT_TRUE(settings::encodeGlobValue(12345678901.5));        // 11 before the point
}

TEST(GlobVarText, DecodesEachKind) {
  double d = 3.75;
  std::string raw(8, '\0');
  // The bytes are copied in memory order, which gives a text that is not a numeral but is exactly
  // as long as a double.
  std::memcpy(raw.data(), &d, 8);
  struct Case {
    std::string text;
    char type;
    Value expected;
  };
  // A number is taken from the start of the text, so "-2.5abc" gives -2.5, and text that is no
  // numeral is tried as a binary double. A date needs exactly eight characters before the trailing
  // blanks and a real calendar day: seven digits, nine digits or month 13 all give the empty date.
  const Case cases[] = {
      {blanks(17) + "16" + blanks(181), 'N', 16},
      {blanks(11) + "2.250000", 'N', 2.25},
      {"  -2.5abc", 'N', -2.5},
      {blanks(18) + "0", 'N', 0},
      {"  -0.00", 'N', 0},
      {raw + blanks(10), 'N', 3.75},   // stored as its 8 bytes by another writer
      {"abc", 'N', 0},                 // neither a numeral nor 8 bytes
      {blanks(200), 'N', 0},
      {"20240131" + blanks(192), 'D', xbase::makeDate(2024, 1, 31)},
      {blanks(200), 'D', Date{}},
      {"2024013", 'D', Date{}},
      {"20241301", 'D', Date{}},
      {"202401311", 'D', Date{}},
      {"T   ", 'L', true},
      {"t", 'L', false},
      {"F", 'L', false},
      {"some text   ", 'C', "some text"},
      {"raw   ", 'P', "raw   "},
      {"x", 'X', Value()},
      {"x", ' ', Value()},
  };
  // The type letter decides the reading. L is true for a capital T only, C drops trailing blanks
  // while P keeps them, and an unknown letter gives NIL, not an error.
  for (const Case& c : cases) {
    EXPECT_EQ(settings::decodeGlobValue(c.text, c.type), c.expected) << c.text << " / " << c.type;
  }
}

TEST(GlobVarText, KeysAreUpperCaseTrimmedAndTenWide) {
  // The name has eleven characters, so its last T is cut off. The long and the cut spelling
  // therefore reach the same record.
  EXPECT_EQ(settings::globVarKey("LG_LENSCHET"), "LG_LENSCHE");
  EXPECT_EQ(settings::globVarKey("  curr_beg "), "CURR_BEG  ");
  // Upper-casing has to work on the ANSI code page too. Each of the three letters is one byte
  // there, which leaves 7 blanks up to the width of ten.
  EXPECT_EQ(settings::globVarKey(ANSI("имя")), ANSI("ИМЯ").str() + blanks(7));
}

TEST(GlobVars, WritesStoredFormAndReadsItBack) {
  TempBank bank;
  auto rt = bank.context();
  const Date jan31 = xbase::makeDate(2024, 1, 31);
  // Writing takes name and value pairs and answers with the keys it stored. Seven of the nine
  // entries qualify: "bare" has no value, and NIL has no text form.
  xbase::List written = settings::GLOB_VARS(
      *rt,
      list({list({"LG_LENSCHET", 16}), list({"ratio", 2.25}), list({"zero", 0}), list({"day", jan31}),
            list({"none", Date{}}), list({"flag", true}), list({"label", "abc"}), "bare",
            list({"nil", Value()})}),
      true);
  EXPECT_EQ(written, (xbase::List{"LG_LENSCHE", "RATIO     ", "ZERO      ", "DAY       ", "NONE      ",
                                  "FLAG      ", "LABEL     "}));

  auto stored = records(bank.at("glob_var.dbf").string());
  // PARAM1 is 200 characters wide, so the 19 characters of a number are followed by 181 blanks.
  EXPECT_EQ(stored["LG_LENSCHE"], std::make_pair(blanks(17) + "16" + blanks(181), std::string("N")));
  EXPECT_EQ(stored["RATIO     "].first, blanks(11) + "2.250000" + blanks(181));
  EXPECT_EQ(stored["DAY       "], std::make_pair("20240131" + blanks(192), std::string("D")));
  // An empty date is stored as nothing but blanks. Its type letter D is what makes the read below
  // return an empty date instead of empty text.
  EXPECT_EQ(stored["NONE      "].first, blanks(200));
  EXPECT_EQ(stored["FLAG      "], std::make_pair("T" + blanks(199), std::string("L")));
  EXPECT_EQ(stored.count("BARE      "), 0u);

  // Results come back in the order of the names, with NIL in the place of a name that has no
  // record, so the caller can match them by position.
  xbase::List read = settings::GLOB_VARS(
      *rt, list({"LG_LENSCHET", "ratio", "zero", "day", "none", "flag", "label", "missing"}));
  EXPECT_EQ(read, (xbase::List{16, 2.25, 0, jan31, Date{}, true, "abc", Value()}));
  EXPECT_EQ(rt->engine.usedAreas().size(), 0u) << "the store closes the table it opened";
}

TEST(GlobVars, OverwritesOneRecordPerName) {
  TempBank bank;
  auto rt = bank.context();
  settings::GLOB_VARS(*rt, list({list({"COUNT", 1})}), true);
  // The lower-case name leads to the same key, and the second write replaces the value and its
  // type together: the number 1 becomes text.
  settings::GLOB_VARS(*rt, list({list({"count", "now text"})}), true);
  auto stored = records(bank.at("glob_var.dbf").string());
  EXPECT_EQ(stored.size(), 1u);
  // A single name need not be wrapped in a list; the answer is a list all the same.
  EXPECT_EQ(settings::GLOB_VARS(*rt, Value("COUNT")), (xbase::List{"now text"}));
}

TEST(GlobVars, ReadsBindVariablesAndCallbacks) {
  TempBank bank;
  auto rt = bank.context();
  settings::GLOB_VARS(*rt, list({list({"STORED", 5})}), true);

  // STORED exists as a record and as a variable, ABSENT as a variable only. The record wins over
  // "old", and where there is no record the variable's own value is the answer.
  rt->setVar("STORED", Value("old"));
  rt->setVar("ABSENT", Value("kept"));
  xbase::List read = settings::GLOB_VARS(*rt, list({"stored", "absent"}));
  EXPECT_EQ(read, (xbase::List{5, "kept"}));
  EXPECT_EQ(*rt->var("STORED"), Value(5)) << "a value read is handed to its variable";
  EXPECT_EQ(*rt->var("ABSENT"), Value("kept"));

  // Names without a variable go to the callback: no argument supplies, one receives.
  xbase::List received;
  auto callback = std::make_shared<xbase::Callback>([&](const xbase::List& args) -> Value {
    if (args.empty()) return Value("supplied");
    received.push_back(args[0]);
    return {};
  });
  // The variable has to go first, because a name that has one is served through it and would not
  // reach the callback.
  rt->engine.releaseMemvar("STORED");
  read = settings::GLOB_VARS(*rt, list({"stored", "other"}), false, {}, false, Value(callback));
  EXPECT_EQ(read, (xbase::List{5, "supplied"}));
  // The record of "stored" is found, so its 5 is only delivered. "other" has none: the callback
  // first supplies a value and then receives that same value.
  EXPECT_EQ(received, (xbase::List{5, "supplied"}));

  // A NIL never overwrites a variable.
  rt->setVar("OTHER", Value(7));
  read = settings::GLOB_VARS(*rt, list({"other"}), false, {}, false,
                             Value(std::make_shared<xbase::Callback>([](const xbase::List&) { return Value(); })));
  EXPECT_EQ(read, (xbase::List{7}));
}

TEST(GlobVars, MissingDirectoryGivesEmptyResultAndCreatesNothing) {
  TempBank bank;
  auto rt = bank.context();
  rt->setVar("V9_DBF_PATH", Value(bank.dir() + "nowhere/"));
  // The empty list tells that the store could not be opened. A name merely missing from an open
  // store would give one NIL per name.
  EXPECT_TRUE(settings::GLOB_VARS(*rt, list({"A", "B"})).empty());
  EXPECT_TRUE(settings::GLOB_VARS(*rt, list({list({"A", 1})}), true).empty());
  EXPECT_FALSE(bank.exists("nowhere"));
  // A table in a sub-directory that does not exist cannot be created either.
  rt->setVar("V9_DBF_PATH", Value(bank.dir()));
  EXPECT_TRUE(settings::GLOB_VARS(*rt, list({"A"}), false, "SUB\\Table").empty());
}

TEST(GlobVars, CreatingTheLedgerSettingsTableCreatesItsCompanionsAndDefaults) {
  TempBank bank;
  // The directory has to exist beforehand, because creating a table does not create its directory.
  std::filesystem::create_directories(bank.at("ini"));
  auto rt = bank.context();
  // FC_0007 is given another value to show that the defaults replace it, and KEEP to show that
  // unrelated records survive.
  settings::GLOB_VARS(*rt, list({list({"FC_0007", "USD"}), list({"KEEP", 1})}), true);

  // A plain read is enough to create the missing table. It starts without records, so the answer
  // is NIL.
  xbase::List read = settings::GLOB_VARS(*rt, list({"LG_MINDATE"}), false, "INI\\Global_V");
  EXPECT_EQ(read, (xbase::List{Value()}));
  EXPECT_TRUE(bank.exists("ini/global_v.dbf"));
  EXPECT_TRUE(bank.exists("ini/global_v.cdx"));
  EXPECT_TRUE(bank.exists("ini/ini_cash.dbf"));
  EXPECT_TRUE(bank.exists("ini/ini_cash.cdx"));
  EXPECT_TRUE(records(bank.at("ini/ini_cash.dbf").string()).empty());

  auto store = records(bank.at("glob_var.dbf").string());
  // Seven FC_ defaults and KEEP make eight; FC_0007 was overwritten in place and adds no record.
  EXPECT_EQ(store.size(), 8u);
  for (const char* name : {"FC_0001   ", "FC_0002   ", "FC_0003   ", "FC_0004   ", "FC_0005   "})
    EXPECT_EQ(store[name], std::make_pair(blanks(200), std::string("C"))) << name;
  EXPECT_EQ(store["FC_0006   "], std::make_pair("T" + blanks(199), std::string("L")));
  EXPECT_EQ(store["FC_0007   "].first, std::string("\x90\x93\x81") + blanks(197)) << "overwritten";

  // The new table has the GLOB_VAR format: its fields and its NAME order.
  auto table = xbase::Table::open(bank.at("ini/global_v.dbf").string(), platform::OpenMode::SharedReadOnly);
  ASSERT_TRUE(table);
  const auto& expected = settings::globVarStructure();
  ASSERT_EQ(table->fields().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table->fields()[i].name, expected[i].name);
    EXPECT_EQ(table->fields()[i].type, expected[i].type);
    EXPECT_EQ(table->fields()[i].len, expected[i].len);
  }
  EXPECT_EQ(table->version(), 0x30);
  // The direct handle is given up before NETUSE opens the same file, so the two opens do not
  // overlap.
  table.reset();
  ASSERT_TRUE(tables::NETUSE(*rt, "G", bank.dir() + "ini/global_v.dbf"));
  EXPECT_EQ(rt->engine.current().orderName(1), "NAME");
  EXPECT_EQ(rt->engine.current().orderKey(1), "NAME");
}

TEST(GlobVars, AnOpenStoreAreaIsUsedWhateverTableIsNamed) {
  TempBank bank;
  std::filesystem::create_directories(bank.at("ini"));
  auto rt = bank.context();
  settings::VARCREATE(*rt, "OTHER");
  // The alias GLOB_VAR marks the store, not the file behind it. With OTHER open under that alias,
  // the write below goes there although INI\Global_V is named, and that table is not even created.
  ASSERT_TRUE(tables::NETUSE(*rt, "GLOB_VAR", bank.dir() + "OTHER"));
  const int storeArea = rt->engine.currentNumber();
  // A further area is made current, so the check on entryArea proves that the store switches away
  // and comes back.
  ASSERT_TRUE(tables::NETUSE(*rt, "ELSE", bank.dir() + "OTHER"));
  const int entryArea = rt->engine.currentNumber();

  settings::GLOB_VARS(*rt, list({list({"X", 3})}), true, "INI\\Global_V");
  EXPECT_FALSE(bank.exists("ini/global_v.dbf"));
  EXPECT_EQ(rt->engine.currentNumber(), entryArea);
  EXPECT_TRUE(rt->engine.used("GLOB_VAR")) << "a table the caller opened stays open";
  EXPECT_EQ(rt->engine.area(storeArea).orderName(0), "NAME");
  EXPECT_EQ(settings::GLOB_VARS(*rt, Value("X")), (xbase::List{3}));
}

TEST(GlobVars, ReadsThePeerMadeSettingsTables) {
  TempBank bank;
  // The test writes into these tables further down, so it works on a copy in its own directory.
  bank.copyFixture("peer-bank-small");
  auto rt = bank.context();
  // FC_0001 holds nothing but blanks with type C, and trimming turns that into empty text, not
  // NIL.
  EXPECT_EQ(settings::GLOB_VARS(*rt, list({"FC_0001", "FC_0006", "FC_0007"})),
            (xbase::List{"", true, std::string("\x90\x93\x81")}));
  xbase::List read = settings::GLOB_VARS(*rt, list({"NAME_ORG", "CURR_BEG"}), false, "INI\\Global_V");
  ASSERT_EQ(read.size(), 2u);
  // The code page uses one byte for each of these letters, so three bytes cover the three letters
  // compared.
  EXPECT_EQ(read[0].text().substr(0, 3), ANSI("ООО").str());
  EXPECT_EQ(read[1], Value(xbase::makeDate(2024, 1, 1)));

  // Writing into the peer's table keeps one record per name and adds new ones.
  settings::GLOB_VARS(*rt, list({list({"CURR_BEG", xbase::makeDate(2024, 2, 1)}), list({"LG_LENDTKT", 9})}),
                      true, "INI\\Global_V");
  auto stored = records(bank.at("ini/global_v.dbf").string());
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored["CURR_BEG  "].first.substr(0, 8), "20240201");
  EXPECT_EQ(settings::GLOB_VARS(*rt, list({"curr_beg", "lg_lendtkt"}), false, "INI\\Global_V"),
            (xbase::List{xbase::makeDate(2024, 2, 1), 9}));
  auto index = xbase::CdxIndex::open(bank.at("ini/global_v.cdx").string(), {});
  // cdxCheckIndex lists the inconsistencies it finds; an empty list means that the index agrees
  // with itself after the writes.
  EXPECT_EQ(xbase::cdxCheckIndex(*index), std::vector<std::string>{});
  // records() folds equal names together, so the key count is what shows that CURR_BEG was updated
  // and not appended a second time.
  EXPECT_EQ(index->tag(0).keyCount(), 3u);
}

TEST(GlobVars, IdentifiersAreFreshTwentyTwoCharacterTexts) {
  TempBank bank;
  auto rt = bank.context();
  std::string a = settings::GLOB_STEPPLUS(*rt), b = settings::INCSTEP(*rt);
  EXPECT_EQ(a.size(), 22u);
  EXPECT_EQ(b.size(), 22u);
  EXPECT_NE(a, b);
  // The identifiers are made without touching the store, so no table appears.
  EXPECT_FALSE(bank.exists("glob_var.dbf"));
}

TEST(GlobStepPlusOld, CountsStoresAndGuardsCreation) {
  TempBank bank;
  auto rt = bank.context();
  // Increments: a new counter answers its first value and stores the next.
  EXPECT_EQ(settings::GLOB_STEPPLUSOLD(*rt, Value("DOCNUM")), Value(1));
  EXPECT_EQ(settings::GLOB_STEPPLUSOLD(*rt, Value("docnum")), Value(2));
  // The last value is the start of a new counter: this call answers 10 and stores 11, which the
  // next call answers.
  EXPECT_EQ(settings::GLOB_STEPPLUSOLD(*rt, Value("OTHER"), {}, {}, false, false, Value(10)), Value(10));
  EXPECT_EQ(settings::GLOB_STEPPLUSOLD(*rt, Value("OTHER")), Value(11));
  // After answering 1 and 2 the counter holds 3. It is right-aligned in ten characters here, not
  // in the 19 that encodeGlobValue uses.
  EXPECT_EQ(records(bank.at("glob_var.dbf").string())["DOCNUM    "].first.substr(0, 10), blanks(9) + "3");

  // A value given separately only raises the counter; one given in a pair sets it.
  EXPECT_EQ(settings::GLOB_STEPPLUSOLD(*rt, Value("DOCNUM"), {}, Value(2)), Value(2));
  EXPECT_EQ(settings::GLOB_STEPPLUSOLD(*rt, Value("DOCNUM")), Value(3));
  EXPECT_EQ(settings::GLOB_STEPPLUSOLD(*rt, Value("DOCNUM"), {}, Value("50")), Value("50"));
  EXPECT_EQ(settings::GLOB_STEPPLUSOLD(*rt, Value("DOCNUM")), Value(50));
  EXPECT_EQ(settings::GLOB_STEPPLUSOLD(*rt, list({"DOCNUM", 7})), Value(7));
  EXPECT_EQ(settings::GLOB_STEPPLUSOLD(*rt, Value("DOCNUM")), Value(7));

  // With the guard, no counter is created for a value of 0 or less.
  settings::GLOB_STEPPLUSOLD(*rt, Value("GUARDED"), {}, Value(0), false, true);
  EXPECT_EQ(records(bank.at("glob_var.dbf").string()).count("GUARDED   "), 0u);

  // The run's label id is put in front.
  rt->setVar("LBL_ID", Value(3));
  // OTHER has reached 12 after answering 10 and 11. The label id 3 is placed above it as 3 times
  // 100000000, which gives 300000012.
  EXPECT_EQ(settings::GLOB_STEPPLUSOLD(*rt, Value("OTHER")), Value(300000012.0));
  EXPECT_EQ(rt->engine.usedAreas().size(), 0u);
}

}  // namespace

namespace {

// The lines of one table's block in the peer databank's MANIFEST.txt.
std::map<std::string, std::string> manifestEntry(const std::string& table) {
  // A file that cannot be opened yields an empty map, and the caller's check for an empty entry
  // reports it.
  std::ifstream in(std::string(FIXTURES_DIR) + "/peer-bank-small/MANIFEST.txt");
  std::map<std::string, std::string> out;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    // A heading switches the block on or off by an exact match of the name, so "glob_var" does not
    // pick up a longer name. Inside the block the text before the first blank is the key and the
    // rest is the value; a line without a blank becomes both.
    if (line.rfind("== ", 0) == 0) inside = line == "== " + table;
    else if (inside && !line.empty()) out[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
  }
  return out;
}

std::string fieldsLine(xbase::Table& table) {
  std::string s;
  for (const auto& f : table.fields()) {
    if (!s.empty()) s += ' ';
    // The form has to equal the manifest's line: a field reads like "NAME C10", and decimals
    // follow a point only when there are some.
    s += f.name + " " + f.type + std::to_string(f.len);
    if (f.dec) s += "." + std::to_string(f.dec);
  }
  return s;
}

TEST(GlobVarFormat, NewTablesMatchThePeersSettingsTables) {
  TempBank bank;
  std::filesystem::create_directories(bank.at("ini"));
  auto rt = bank.context();
  // Creating this one table brings its two companions with it, so all three names in the loop
  // exist after the call.
  settings::VARCREATE(*rt, "INI\\Global_V");

  for (const std::string name : {"glob_var", "ini/global_v", "ini/ini_cash"}) {
    SCOPED_TRACE(name);
    auto peer = manifestEntry(name);
    ASSERT_FALSE(peer.empty());
    auto table = xbase::Table::open(bank.at(name + ".dbf").string(), platform::OpenMode::SharedReadOnly);
    ASSERT_TRUE(table);
    EXPECT_EQ(fieldsLine(*table), peer["fields"]);
    char header[64];
    std::snprintf(header, sizeof header, "version=0x%02X", table->version());
    EXPECT_NE(peer["header"].find(header), std::string::npos) << peer["header"];
    // The blank at the end closes the number, so a length cannot match the first digits of a
    // longer one.
    EXPECT_NE(peer["header"].find("hdrlen=" + std::to_string(table->headerLength()) + " "), std::string::npos);
    EXPECT_NE(peer["header"].find("reclen=" + std::to_string(table->recordLength()) + " "), std::string::npos);
    table.reset();

    auto index = xbase::CdxIndex::open(bank.at(name + ".cdx").string(), {});
    ASSERT_EQ(index->tagCount(), 1u);
    xbase::CdxTag& tag = index->tag(0);
    // "tag NAME | NAME | - | - | - | C | 10 | <keys>"
    const std::string expected = tag.name() + " | " + tag.keyExpr() + " | - | - | - | C | " +
                                 std::to_string(tag.keyLen()) + " | ";
    EXPECT_EQ(peer["tag"].substr(0, expected.size()), expected);
    EXPECT_TRUE(tag.forExpr().empty());
    EXPECT_FALSE(tag.unique());
    EXPECT_FALSE(tag.descending());
    EXPECT_EQ(xbase::cdxCheckIndex(*index), std::vector<std::string>{});
  }
}

}  // namespace
