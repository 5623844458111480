// Start-up over copies of the peer-made databank and small variants of it.
#include <gtest/gtest.h>

#include "../tables/support.h"
#include "app/startup.h"
#include "platform/paths.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/error.h"

using app::INIVELT;
using tables::Rt;
using xbase::Value;

namespace {

// Each test gets its own temporary copy of the fixture bank, so it may delete or rewrite files
// without disturbing another test. Settings are changed on disk before INIVELT runs, and the
// results are then read from the context's variables and open tables.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() { bank.copyFrom(tables_test::fixture("peer-bank-small")); }

  // A context as the program makes it, with the console captured.
  static std::unique_ptr<Rt> freshRt() {
    auto rt = std::make_unique<Rt>();
    rt->console.captureToString();
    return rt;
  }

  // Sets PARAM1 of the settings record `name` (appending it when missing), or
  // deletes the record when `value` is absent.
  void setSetting(const std::string& name, std::optional<std::string> value) {
    // The edit runs in a context of its own and closes the table before returning, so the
    // exclusive open does not outlast the helper and the context under test reads the settings
    // from disk.
    tables_test::TestRt t(bank.path());
    ASSERT_TRUE(tables::NETUSEEXC(t.rt, "G", "ini\\global_v.dbf"));
    xbase::WorkArea& g = t.rt.engine.current();
    // Order 0 is the physical record order, so the scan does not depend on an index.
    g.setOrder(0);
    bool found = false;
    for (g.goTop(); !g.eof(); g.skip()) {
      // The stored name is compared whole once its padding is trimmed, so FC_0007 does not match
      // FC_00071. The loop goes on after a match, so duplicates are changed or deleted too.
      if (tables_test::trimmed(g.fieldGet("NAME")) != name) continue;
      found = true;
      if (value) g.fieldPut("PARAM1", Value(*value)); else g.deleteRecord();
    }
    if (!found && value) {
      ASSERT_TRUE(g.append());
      g.fieldPut("NAME", Value(name));
      g.fieldPut("PARAM1", Value(*value));
    }
    g.close();
  }

  // A missing variable is reported as a failure but does not end the test: the static empty value
  // gives the returned reference something valid to refer to, and the caller's comparison goes on.
  const Value& var(Rt& rt, const char* name) {
    const Value* v = rt.var(name);
    EXPECT_NE(v, nullptr) << name;
    static const Value nil;
    return v ? *v : nil;
  }

  tables_test::TempDir bank;
};

TEST_F(StartupTest, WithoutADirectoryNothingIsDone) {
  auto rt = freshRt();
  // Status 300 stands for no directory given. The variables must be absent altogether, not merely
  // empty, so the loop checks for a null pointer.
  EXPECT_EQ(INIVELT(*rt, std::nullopt), 300);
  for (const char* name : {"V9_DBF_PATH", "GLOBALTASK", "V9_TMP_PATH", "CURR_BEG", "LBL_TYPE", "_IS_BUDGET1"})
    EXPECT_FALSE(rt->var(name)) << name;
  EXPECT_TRUE(rt->engine.usedAreas().empty());
  EXPECT_EQ(rt->console.captured(), "");
}

TEST_F(StartupTest, PathsTurnsAtSignsIntoBlanksAndKeepsOnlyAFinalSeparator) {
  auto rt = freshRt();
  // Where the last character is not a separator, that one character is dropped and nothing more:
  // C:\Base\x becomes C:\Base\, but C:\Base becomes C:\Bas. A caller therefore has to pass a
  // directory with its final separator.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Base\\", "C:\\Base\\"}, {"C:\\Base\\x", "C:\\Base\\"}, {"C:\\My@Base\\", "C:\\My Base\\"},
      {"", ""},                     {"C:\\Base", "C:\\Bas"},       {"/data/bank/", "/data/bank/"},
      {"/data/my@bank/x", "/data/my bank/"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(app::PATHS(*rt, in), expected) << in;
}

TEST_F(StartupTest, PeerBankStartsWithEverySettingAndTableInPlace) {
  // These settings start out different from the values expected below, so the checks show that
  // INIVELT sets them itself: the lock scheme goes from 0 to 3, the table version from 0x03 to
  // 0x30, and the four-digit century gives way to dd/mm/yy.
  xbase::EngineSettings odd;
  odd.century = true;
  odd.deletedHidden = false;
  odd.newTableVersion = 0x03;
  odd.lockScheme = 0;
  Rt rt(odd);
  rt.console.captureToString();
  ASSERT_EQ(INIVELT(rt, bank.path()), 1);

  EXPECT_EQ(var(rt, "V9_DBF_PATH"), Value(bank.path()));
  EXPECT_EQ(var(rt, "GLOBALTASK"), Value("00"));
  const std::string tmp = platform::tempDirectory();
  EXPECT_EQ(var(rt, "V9_TMP_PATH"), Value(tmp));
  EXPECT_EQ(var(rt, "GLOBALTMPPATH"), Value(tmp));
  EXPECT_EQ(var(rt, "GLOBALVALUTA"), Value("\x90\x93\x81"));
  EXPECT_EQ(var(rt, "CURR_BEG"), Value(xbase::makeDate(2024, 1, 1)));
  EXPECT_EQ(var(rt, "CURR_MAIN"), Value(2));
  EXPECT_EQ(var(rt, "LBL_TYPE"), Value("H"));
  EXPECT_EQ(var(rt, "_IS_BUDGET1"), Value(false));
  EXPECT_EQ(var(rt, "_IS_USN1"), Value(false));

  const xbase::EngineSettings& s = rt.engine.settings();
  EXPECT_EQ(s.codePage, "RU1251");
  EXPECT_EQ(s.newTableVersion, 0x30);
  EXPECT_EQ(s.defaultDriver, "DBFCDX");
  EXPECT_FALSE(s.autoOpenIndexes);
  EXPECT_TRUE(s.lowerCaseFileNames);
  EXPECT_EQ(s.lockScheme, 3);
  EXPECT_EQ(s.dateFormat(), "dd/mm/yy");
  EXPECT_TRUE(s.deletedHidden);
  EXPECT_EQ(s.defaultDirectory, bank.path());
  EXPECT_EQ(s.searchPath, bank.path());

  // The aliases are listed in the order they must be opened. Area numbers have to rise from one to
  // the next, but gaps are allowed, so other tables may lie between them.
  const char* dictionaries[] = {"Dim_anl",   "SYS_OBJ", "SCH_SEG",    "Analit_Seg", "GDIM_ITEM", "GROUP_SEG",
                                "GANALIT",   "_VALUTA", "__PARTNER", "DIC_FRMREE", "DIC_FRMSTR", "DIC_ELEM"};
  int number = 0;
  for (const char* alias : dictionaries) {
    xbase::WorkArea* area = rt.engine.find(alias);
    ASSERT_NE(area, nullptr) << alias;
    EXPECT_GT(area->number(), number) << alias;
    number = area->number();
  }
  EXPECT_EQ(rt.engine.find("__PARTNER")->orderName(0), "FULLCODE");
  EXPECT_EQ(rt.engine.find("Plan")->orderName(0), "CODE");
  EXPECT_EQ(rt.engine.current().alias(), "iniGLOBAL_V");
  EXPECT_EQ(rt.engine.current().orderName(0), "NAME");
  EXPECT_EQ(rt.console.captured(), "");

  // A table created from now on has the new-table header.
  rt.engine.createTable(bank.path() + "made.dbf", {{"A", 'C', 4, 0}});
  const std::string made = bank.read("made.dbf");
  // Guards the two header reads below. In a DBF header byte 0 is the version and byte 29 the code
  // page mark, where 0xC9 means Russian Windows, in line with the RU1251 setting.
  ASSERT_GT(made.size(), 30u);
  EXPECT_EQ(static_cast<uint8_t>(made[0]), 0x30);
  EXPECT_EQ(static_cast<uint8_t>(made[29]), 0xC9);
}

TEST_F(StartupTest, DirectoryWithAtSignsIsFoundThroughTheDatabankPath) {
  tables_test::TempDir outer;
  // Without its final separator: copying from "dir/" fails on Windows.
  const std::filesystem::path source = std::filesystem::path(bank.path()).parent_path();
  std::filesystem::copy(source, outer.file("my bank"), std::filesystem::copy_options::recursive);
  // J differs from H, the type used when there is no label file, so finding it later proves that
  // the file was read from the directory with the blank.
  outer.write("my bank/labelinfo.dat", "LBL_TYPE=J");
  auto rt = freshRt();
  // The directory on disk has a blank where the argument has an at sign. Only V9_DBF_PATH gets the
  // translated name; the engine's default directory keeps the argument as given, and the tables
  // must open all the same.
  ASSERT_EQ(INIVELT(*rt, outer.path() + "my@bank/"), 1);
  EXPECT_EQ(var(*rt, "V9_DBF_PATH"), Value(outer.path() + "my bank/"));
  EXPECT_EQ(rt->engine.settings().defaultDirectory, outer.path() + "my@bank/");
  EXPECT_EQ(var(*rt, "LBL_TYPE"), Value("J"));
  EXPECT_TRUE(rt->engine.used("DIC_ELEM"));
  EXPECT_TRUE(rt->engine.used("Plan"));
  EXPECT_EQ(var(*rt, "CURR_BEG"), Value(xbase::makeDate(2024, 1, 1)));
}

TEST_F(StartupTest, LabelFileVariants) {
  struct Case {
    std::optional<std::string> content;
    std::string type;
    bool budget, usn;
  };
  // The results fit a window of at most 14 characters from the last LBL_TYPE, whose final
  // character is the type. With five blanks, J is the 14th character; LBL_TYPE=B plus a line break
  // has only 12, so the line feed is taken. Types B and J set the budget flag, U and Y the other
  // one, and without the full key the type is H.
  const Case cases[] = {
      {"LBL_TYPE=B", "B", true, false},
      {"LBL_TYPE=B\r\n", "\n", false, false},
      {"LBL_TYPE     J", "J", true, false},
      {"[LABEL]\r\nLBL_TYPE    =U\r\nLBL_TYPE    =Y\r\n", "Y", false, true},
      {"LBL_TYPE  =U", "U", false, true},
      {"abc LBL_TYP", "H", false, false},
      {"", "H", false, false},
      {std::nullopt, "H", false, false},
  };
  for (const Case& c : cases) {
    // The file of the previous case must go first, or the case without content would read it.
    std::filesystem::remove(bank.file("labelinfo.dat"));
    if (c.content) bank.write("labelinfo.dat", *c.content);
    auto rt = freshRt();
    ASSERT_EQ(INIVELT(*rt, bank.path()), 1);
    EXPECT_EQ(var(*rt, "LBL_TYPE"), Value(c.type)) << c.content.value_or("<none>");
    EXPECT_EQ(var(*rt, "_IS_BUDGET1"), Value(c.budget)) << c.content.value_or("<none>");
    EXPECT_EQ(var(*rt, "_IS_USN1"), Value(c.usn)) << c.content.value_or("<none>");
  }
}

TEST_F(StartupTest, PeriodStartVariants) {
  struct Case {
    std::optional<std::string> value;
    int status;
    xbase::Date begin;
  };
  // A value that is present but is no valid date, being a digit short or in month 13, still gives
  // status 1 with an empty date. A blank or deleted setting gives 301 and leaves the variable
  // false.
  const Case cases[] = {
      {"20050101", 1, xbase::makeDate(2005, 1, 1)},
      {"2005010", 1, {}},
      {"20051301", 1, {}},
      {"   ", 301, {}},
      {std::nullopt, 301, {}},
  };
  for (const Case& c : cases) {
    setSetting("CURR_BEG", c.value);
    auto rt = freshRt();
    EXPECT_EQ(INIVELT(*rt, bank.path()), c.status) << c.value.value_or("<none>");
    if (c.status == 1) {
      EXPECT_EQ(var(*rt, "CURR_BEG"), Value(c.begin)) << c.value.value_or("<none>");
    } else {
      EXPECT_EQ(var(*rt, "CURR_BEG"), Value(false));
    }
  }
}

TEST_F(StartupTest, MissingPeriodStartStillReadsCurrencyAndDecimals) {
  setSetting("CURR_BEG", std::nullopt);
  setSetting("FC_0007", std::string("\xF0\xF3\xE1"));  // руб in the Windows code page
  // Only the leading digits count, so this reads as 3.
  setSetting("CURR_MAIN", "3abc");
  auto rt = freshRt();
  EXPECT_EQ(INIVELT(*rt, bank.path()), 301);
  // Each byte is 0x20 below the stored one: the currency comes back in upper case, still in the
  // Windows code page.
  EXPECT_EQ(var(*rt, "GLOBALVALUTA"), Value("\xD0\xD3\xC1"));
  EXPECT_EQ(var(*rt, "CURR_MAIN"), Value(3));
  EXPECT_EQ(rt->engine.current().alias(), "iniGLOBAL_V");
}

TEST_F(StartupTest, CurrencyKeyMatchesOnlyItsOwnNameAndBadDecimalsReadAsZero) {
  // This name merely begins with FC_0007, so a prefix search could take it for the currency
  // record. The value expected below is the one the unchanged bank gives.
  setSetting("FC_00071", "USD");
  setSetting("CURR_MAIN", "x2");
  auto rt = freshRt();
  EXPECT_EQ(INIVELT(*rt, bank.path()), 1);
  EXPECT_EQ(var(*rt, "GLOBALVALUTA"), Value("\x90\x93\x81"));
  EXPECT_EQ(var(*rt, "CURR_MAIN"), Value(0));
}

TEST_F(StartupTest, MissingDictionaryStopsTheListAndFailsAtThePartnerOrder) {
  // SYS_OBJ comes second among the dictionaries, so Dim_anl is already open when the list stops
  // and the later ones stay closed.
  std::filesystem::remove(bank.file("sys_obj.dbf"));
  auto rt = freshRt();
  try {
    INIVELT(*rt, bank.path());
    FAIL() << "start-up went on without its dictionaries";
  } catch (const xbase::Error& e) {
    EXPECT_NE(e.file().find("sys_obj.dbf"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(rt->engine.used("Dim_anl"));
  for (const char* alias : {"SYS_OBJ", "SCH_SEG", "__PARTNER", "DIC_ELEM"}) EXPECT_FALSE(rt->engine.used(alias)) << alias;
}

TEST_F(StartupTest, MissingSettingsTableIsAnErrorNamingIt) {
  std::filesystem::remove(bank.file("ini/global_v.dbf"));
  auto rt = freshRt();
  try {
    INIVELT(*rt, bank.path());
    FAIL() << "start-up went on without its settings table";
  } catch (const xbase::Error& e) {
    EXPECT_NE(std::string(e.what()).find("global_v.dbf"), std::string::npos) << e.what();
  }
  // Plan is opened before the settings table, so it is still in use after the error.
  EXPECT_TRUE(rt->engine.used("Plan"));
}

TEST_F(StartupTest, OpenBasesStopsAtTheFirstFailureAndCloseBasesClosesTheOpenOnes) {
  auto rt = freshRt();
  // INIVELT is not run here, so the directory in which bare table names are looked up has to be
  // set by hand.
  rt->engine.settings().defaultDirectory = bank.path();
  EXPECT_TRUE(app::DBOPENBASES(*rt, {"Dim_anl", {"Val", "VALUTA"}}));
  EXPECT_TRUE(rt->engine.used("Val"));
  // Nothing is rolled back on failure: SCH_SEG, opened before the missing table, stays open, while
  // GANALIT after it is not opened.
  EXPECT_FALSE(app::DBOPENBASES(*rt, {"SCH_SEG", "NOSUCH", "GANALIT"}));
  EXPECT_TRUE(rt->engine.used("SCH_SEG"));
  EXPECT_FALSE(rt->engine.used("GANALIT"));
  // A name that is not open is passed over, and SCH_SEG stays open because it is not in this list.
  app::DBCLOSEBASES(*rt, {"Dim_anl", {"Val", "VALUTA"}, "NOSUCH"});
  EXPECT_FALSE(rt->engine.used("Dim_anl"));
  EXPECT_FALSE(rt->engine.used("Val"));
  EXPECT_TRUE(rt->engine.used("SCH_SEG"));
}

}  // namespace
