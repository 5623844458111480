// The ledger settings: loading with defaults, saving with minimums, and the
// amount width.
#include <gtest/gtest.h>

#include "settings/glob_var.h"
#include "settings/ledger_settings.h"
#include "settings/temp_bank.h"
#include "xbase/core/date.h"

namespace {

using settings_test::list;
using settings_test::TempBank;
using xbase::Date;
using xbase::Value;

const char* const kTable = "INI\\Global_V";

std::vector<Value> ledgerVars(tables::Rt& rt) {
  std::vector<Value> out;
  // A variable that does not exist becomes a marker text, so the comparison fails with a readable
  // value instead of following a null pointer.
  for (const char* n : {"LG_MINDATE", "LG_MAXDATE", "LG_LENSCHET", "LG_LENDTKT"})
    out.push_back(rt.var(n) ? *rt.var(n) : Value("<missing>"));
  return out;
}

TEST(LedgerSettings, LoadGivesDefaultsForMissingAndMistypedRecords) {
  TempBank bank;
  std::filesystem::create_directories(bank.at("ini"));
  auto rt = bank.context();
  settings::RESTLEDGERINI(*rt);
  EXPECT_TRUE(bank.exists("ini/global_v.dbf")) << "the first load creates the table";
  EXPECT_EQ(ledgerVars(*rt), (std::vector<Value>{Date{}, Date{}, 16, 13}));

  // "20240101" looks like a date and "12" like a number, but both are stored as text, so their
  // variables fall back to the defaults. The other two records have the right type and are loaded.
  settings::GLOB_VARS(*rt, list({list({"LG_MINDATE", "20240101"}), list({"LG_MAXDATE", xbase::makeDate(2024, 6, 30)}),
                                list({"LG_LENSCHE", "12"}), list({"LG_LENDTKT", 9})}),
                      true, kTable);
  settings::RESTLEDGERINI(*rt);
  EXPECT_EQ(ledgerVars(*rt), (std::vector<Value>{Date{}, xbase::makeDate(2024, 6, 30), 16, 9}));
}

TEST(LedgerSettings, LoadWithoutATableGivesDefaults) {
  TempBank bank;
  auto rt = bank.context();
  // The table cannot be created in a missing directory, so the load has no records at all and has
  // to fill in each variable itself.
  rt->setVar("V9_DBF_PATH", Value(bank.dir() + "missing/"));
  settings::RESTLEDGERINI(*rt);
  EXPECT_EQ(ledgerVars(*rt), (std::vector<Value>{Date{}, Date{}, 16, 13}));
}

TEST(LedgerSettings, SaveRaisesToTheMinimumsAndRoundTrips) {
  TempBank bank;
  std::filesystem::create_directories(bank.at("ini"));
  auto rt = bank.context();
  settings::RESTLEDGERINI(*rt);
  const Date min = xbase::makeDate(2024, 1, 1), max = xbase::makeDate(2024, 3, 31);
  rt->setVar("LG_MINDATE", min);
  rt->setVar("LG_MAXDATE", max);
  // 5 and 0 lie below the minimums of 8 and 6. Saving raises them in the variables as well as in
  // the table.
  rt->setVar("LG_LENSCHET", 5);
  rt->setVar("LG_LENDTKT", 0);
  settings::SAVELEDGERINI(*rt);
  EXPECT_EQ(ledgerVars(*rt), (std::vector<Value>{min, max, 8, 6}));
  EXPECT_EQ(settings::GLOB_VARS(*rt, list({"LG_MINDATE", "LG_MAXDATE", "LG_LENSCHE", "LG_LENDTKT"}), false, kTable),
            (xbase::List{min, max, 8, 6}));

  // A second context starts without the variables set above, so the values it shows were read from
  // the table.
  auto fresh = bank.context();
  settings::RESTLEDGERINI(*fresh);
  EXPECT_EQ(ledgerVars(*fresh), (std::vector<Value>{min, max, 8, 6}));
}

TEST(LedgerSettings, AmountWidthFollowsTheMainCurrencyDecimalsAndNeverFalls) {
  struct Case {
    int decimals;
    double amount;
    double width;
  };
  // The width is the length of the amount as printed: 1234.50 takes 7 characters, the minus sign
  // one more, 0.00 takes 4, and without decimals 1235 and 1234 take 4. With two decimals 1e17
  // would need 18 digits, a point and 2 more, 21 in all.
  const Case cases[] = {
      {2, 1234.5, 7}, {2, -1234.5, 8}, {2, 0, 4}, {0, 1234.5, 4}, {0, 1234.4, 4},
      {2, 1e17, 19},  // too wide for 19 characters: 19 asterisks
  };
  for (const Case& c : cases) {
    TempBank bank;
    auto rt = bank.context();
    rt->setVar("CURR_MAIN", c.decimals);
    // Starting from 0 lets any width show, since the routine only raises this variable.
    rt->setVar("LG_LENDTKT", 0);
    settings::LG_LENDTKT(*rt, c.amount);
    EXPECT_EQ(*rt->var("LG_LENDTKT"), Value(c.width)) << c.amount << " with " << c.decimals;
  }
  TempBank bank;
  auto rt = bank.context();
  // CURR_MAIN is not set in this context; the widths of 12 and 4 are those of two decimals.
  rt->setVar("LG_LENDTKT", 0);
  settings::LG_LENDTKT(*rt, 123456789.12);  // 12 characters
  settings::LG_LENDTKT(*rt, 3);             // 4 characters
  EXPECT_EQ(*rt->var("LG_LENDTKT"), Value(12));
}

}  // namespace
