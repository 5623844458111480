// dbftool balance on a generated bank that the real rebuild program built:
// the trial balance it prints against sums taken here from the monthly
// ledger's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/captured_run.h"
#include "common/scoped_env.h"
#include "common/temp_dir.h"
#include "e2e/bank_tables.h"
#include "e2e/rebuild_test.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/dbf/table.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedRun;
using testing_support::TempDir;

testing_support::CapturedRun dbftool(const std::vector<std::string>& args) {
  return testing_support::runCaptured(DBFTOOL_PATH, args);
}

// One line of the trial balance; codes and names in 1251 as the tables hold them.
struct Line {
  std::string account, code, name;
  int level = 0;
  // Hundredths in the order of the last six CSV columns: opening debit and credit, debit and
  // credit turnover, closing debit and credit. parseCsv and figures both fill the array by
  // position, so the two must keep the same order.
  std::array<long long, 6> cents{};
  // Compares every member, so comparing two vectors of lines checks codes, names, levels, amounts
  // and the order of the lines at once.
  bool operator==(const Line&) const = default;
};

// GoogleTest prints a mismatching Line through this operator. It finds it by argument-dependent
// lookup, so the operator has to stay in the namespace of Line.
std::ostream& operator<<(std::ostream& os, const Line& l) {
  os << l.account << " | " << l.code << " | level " << l.level << " |";
  for (long long c : l.cents) os << " " << c;
  return os;
}

// UTF-8 of ASCII and Cyrillic letters as 1251 bytes: all the generated
// tables' text needs.
std::string utf8ToAnsi(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    // Joins a two-byte sequence and steps i past its second byte. For example D0 9A gives (0x10 <<
    // 6) | 0x1A = 0x41A, which the next branch turns into 0xC0 + 0x0A = 0xCA.
    const unsigned cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3Fu);
    // The 64 letters from U+0410 to U+044F lie in the same order at 0xC0 to 0xFF in 1251, so one
    // offset serves them all. The two letters outside that run need their own branches.
    if (cp >= 0x410 && cp <= 0x44F)
      out += static_cast<char>(0xC0 + (cp - 0x410));
    else if (cp == 0x401)
      out += '\xA8';
    else if (cp == 0x451)
      out += '\xB8';
    else
      ADD_FAILURE() << "unexpected character U+" << std::hex << cp;
  }
  return out;
}

// Semicolons split fields except inside quotes, and a doubled quote inside quotes stands for one.
// So "a;""b""";c gives the two fields a;"b" and c. The list starts with one empty field, so an
// empty line yields one field and a trailing semicolon yields an empty last one.
std::vector<std::string> splitCsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"')
      fields.back() += line[++i];
    else if (c == '"')
      quoted = !quoted;
    else if (c == ';' && !quoted)
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

// Dropping the comma and reading the rest as one number keeps the sign when the whole part is
// zero: "-0,05" becomes "-005", which is -5. Reading the two parts separately would lose it.
long long centsOf(const std::string& amount) {  // "-1234,56"
  const size_t comma = amount.find(',');
  // The comma must leave exactly two decimals. If there is none, this check fails and the erase
  // below then throws std::out_of_range.
  EXPECT_EQ(comma, amount.size() - 3) << amount;
  std::string digits = amount;
  digits.erase(comma, 1);
  return std::stoll(digits);
}

const char* const kHeader =
    "Account;Analytic code;Name;Level;Opening debit;Opening credit;Debit turnover;Credit turnover;Closing debit;"
    "Closing credit";

// Turns the program's CSV output into lines that compare directly with expectedBalance. Faults are
// recorded with EXPECT and ADD_FAILURE because the ASSERT macros cannot be used in a function that
// returns a value. A malformed row is reported and skipped, and the rows after it are still
// parsed.
std::vector<Line> parseCsv(const std::string& bytes) {
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
  std::vector<Line> lines;
  size_t pos = 3;
  bool header = true;
  while (pos < bytes.size()) {
    // Rows are cut at CR LF before quotes are looked at, so a quoted field must not contain a line
    // break. The last row needs its CR LF too.
    const size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without CR LF at the end";
      break;
    }
    const std::string text = bytes.substr(pos, end - pos);
    pos = end + 2;
    if (header) {
      EXPECT_EQ(text, kHeader);
      header = false;
      continue;
    }
    const auto f = splitCsvFields(text);
    if (f.size() != 10) {
      ADD_FAILURE() << "not ten fields: " << text;
      continue;
    }
    // The output is UTF-8 while the tables hold 1251, so the three text fields are converted back
    // before any comparison.
    Line l{utf8ToAnsi(f[0]), utf8ToAnsi(f[1]), utf8ToAnsi(f[2]), std::stoi(f[3]), {}};
    for (size_t i = 0; i < 6; ++i) l.cents[i] = centsOf(f[4 + i]);
    lines.push_back(l);
  }
  return lines;
}

// Key under which codes that differ in letter case or trailing blanks count as the same one.
std::string upperTrim(const std::string& s) { return e2e::upper(e2e::rtrim(s)); }
// Numbers months without gaps, so adding or subtracting 1 crosses a year end: January 2024 is 2024
// * 12 + 0 = 24288, and 24287 is December 2023. monthArg turns the number back into text.
int monthOf(xbase::Date d) { return xbase::year(d) * 12 + xbase::month(d) - 1; }

// The period's figures from rows of one series: the first row's opening
// pair, the sum of the turnovers, the last row's closing pair.
struct Series {
  std::string shown;
  int level = 0;
  // Ordered by month, so figures finds the first and last row of a period whatever the order in
  // the table. A later row for the same month replaces the earlier one. The pointers lead into the
  // rows of LedgerTables, which must outlive the series.
  std::map<int, const e2e::Row*> byMonth;
};

// Both ends of the period are included. Returns false, with all amounts zero, when the series has
// no row in it, and expectedBalance then leaves the line out. The balance carried through a month
// without a row is therefore not modelled here; AnAccountWithoutARowInThePeriodKeepsItsBalance
// checks it on its own.
bool figures(const Series& s, int from, int to, std::array<long long, 6>& cents) {
  const e2e::Row* first = nullptr;
  const e2e::Row* last = nullptr;
  cents = {};
  for (const auto& [month, row] : s.byMonth) {
    if (month < from || month > to) continue;
    if (!first) first = row;
    last = row;
    cents[2] += row->cents("DT");
    cents[3] += row->cents("KT");
  }
  if (!first) return false;
  cents[0] = first->cents("DT0");
  cents[1] = first->cents("KT0");
  cents[4] = last->cents("DT1");
  cents[5] = last->cents("KT1");
  return true;
}

struct LedgerTables {
  e2e::TableRows ledger, analytic, chart;
};

// The trial balance as the ledger's rows give it.
std::vector<Line> expectedBalance(const LedgerTables& t, int from, int to, bool analytics) {
  std::map<std::string, Series> accounts, totals;
  std::map<std::string, std::map<std::string, Series>> codes;
  for (const e2e::Row& r : t.ledger.rows) {
    const bool total = r.text("LEVEL") == "0";
    // Rows of level 0 are category totals, keyed by PSCHET; the others are accounts, keyed by
    // SCHET. Separate maps keep the two from mixing when the codes coincide.
    Series& s = total ? totals[upperTrim(r.text("PSCHET"))] : accounts[upperTrim(r.text("SCHET"))];
    // Assigned on each row, so the spelling in the last row wins, unlike the analytic codes below.
    s.shown = e2e::rtrim(total ? r.text("PSCHET") : r.text("SCHET"));
    // The deepest level seen in any row of the account. LEVEL is read as a single digit.
    s.level = std::max(s.level, r.text("LEVEL")[0] - '0');
    s.byMonth[monthOf(r.date("DATE"))] = &r;
  }
  for (const e2e::Row& r : t.analytic.rows) {
    Series& s = codes[upperTrim(r.text("SCHET"))][upperTrim(r.text("CODE"))];
    // A code written in another case in some rows shows as its first row has it.
    if (s.byMonth.empty()) s.shown = e2e::rtrim(r.text("CODE"));
    s.byMonth[monthOf(r.date("DATE"))] = &r;
  }
  std::map<std::string, std::string> names;
  for (const e2e::Row& r : t.chart.rows) names[upperTrim(r.text("SCHET"))] = e2e::rtrim(r.text("NAME"));

  std::vector<Line> out;
  // The map's order is the expected order of the lines: by upper-cased 1251 bytes, accounts first,
  // then category totals, then the grand total. The vector comparison in the tests depends on it.
  for (const auto& [key, s] : accounts) {
    // An account missing from the chart gets an empty name, since operator[] inserts an empty
    // string.
    Line l{s.shown, "", names[key], s.level, {}};
    if (!figures(s, from, to, l.cents)) continue;
    out.push_back(l);
    if (!analytics) continue;
    // Codes follow directly after their account and take its level. An account without a row in
    // the period has already been skipped, together with its codes.
    for (const auto& [codeKey, c] : codes[key]) {
      Line a{s.shown, c.shown, "", s.level, {}};
      if (figures(c, from, to, a.cents)) out.push_back(a);
    }
  }
  // Adds up the category totals, not the account lines. It is appended even when there are no
  // totals, so the result is never empty and its last line is the grand total.
  Line grand{"Grand total", "", "", 0, {}};
  for (const auto& [key, s] : totals) {
    Line l{"Total " + s.shown, "", "", 0, {}};
    if (!figures(s, from, to, l.cents)) continue;
    for (size_t i = 0; i < 6; ++i) grand.cents[i] += l.cents[i];
    out.push_back(l);
  }
  out.push_back(grand);
  return out;
}

std::string monthArg(int month) {
  // Reverses monthOf: 24290 gives 24290 % 12 + 1 = 3 and 24290 / 12 = 2024, so "2024-03".
  const int m = month % 12 + 1;
  return std::to_string(month / 12) + (m < 10 ? "-0" : "-") + std::to_string(m);
}

// "1234567,89" as "1 234 567,89".
std::string grouped(long long cents) {
  std::string whole = std::to_string((cents < 0 ? -cents : cents) / 100);
  // Works from the right so that earlier positions stay valid: "1234567" gets a space at 4, then
  // at 1. The index is signed because a number of one or two digits starts it below zero, which
  // must end the loop; three digits start it at 0 and get no leading space.
  for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) whole.insert(static_cast<size_t>(i), " ");
  const long long f = (cents < 0 ? -cents : cents) % 100;
  // The sign is added by hand because division drops it for small amounts: -5 / 100 is 0, yet the
  // text must be "-0,05".
  return (cents < 0 ? "-" : "") + whole + "," + (f < 10 ? "0" : "") + std::to_string(f);
}

// One generated bank, rebuilt in full once for the whole suite.
class Balance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bank_ = std::make_unique<TempDir>();
    gen::generateBank(dir(), e2e::smallBank(7));
    // Joining an empty path component leaves a separator at the end of the directory name.
    const CapturedRun rebuild =
        testing_support::runCaptured(LEDGER_REBUILD_PATH, {(fs::path(dir()) / "").string(), "1"});
    // The rebuild program is expected to end with 1 here, not 0 as dbftool does on success.
    ASSERT_EQ(rebuild.exitCode, 1) << rebuild.err;
    tables_ = std::make_unique<LedgerTables>(LedgerTables{
        e2e::readTable(dir(), "mledger"), e2e::readTable(dir(), "mledgera"), e2e::readTable(dir(), "plan_sch")});
    // The months that the ledger really covers; the tests build their periods from these instead
    // of fixed dates.
    for (const e2e::Row& r : tables_->ledger.rows) {
      const int m = monthOf(r.date("DATE"));
      first_ = std::min(first_, m);
      last_ = std::max(last_, m);
    }
  }
  static void TearDownTestSuite() {
    tables_.reset();
    bank_.reset();
  }
  static std::string dir() { return bank_->path(); }

  static std::unique_ptr<TempDir> bank_;
  static std::unique_ptr<LedgerTables> tables_;
  static int first_, last_;
};
std::unique_ptr<TempDir> Balance::bank_;
std::unique_ptr<LedgerTables> Balance::tables_;
// Start values beyond any real month number on either side, so the first ledger row sets both.
int Balance::first_ = 1 << 30;
int Balance::last_ = 0;

TEST_F(Balance, AgreesWithTheMonthlyLedgerRows) {
  // With three months or more, the periods below that leave out the first month still differ from
  // the last month alone.
  ASSERT_GE(last_ - first_, 2) << "the bank should span three months";
  struct Case {
    std::vector<std::string> periodArgs;
    int from, to;
  };
  // No option, both options, an open start and a single month. Each from and to must describe the
  // same period as the arguments beside it, because the model gets the numbers and the program
  // gets the text.
  const std::vector<Case> cases = {{{}, first_, last_},
                                   {{"--from", monthArg(first_ + 1), "--to", monthArg(last_)}, first_ + 1, last_},
                                   {{"--to", monthArg(first_ + 1)}, first_, first_ + 1},
                                   {{"--from", monthArg(last_), "--to", monthArg(last_)}, last_, last_}};
  for (const Case& c : cases) {
    for (bool analytics : {false, true}) {
      std::vector<std::string> args = {"balance", dir(), "--format", "csv"};
      args.insert(args.end(), c.periodArgs.begin(), c.periodArgs.end());
      if (analytics) args.push_back("--analytics");
      SCOPED_TRACE(monthArg(c.from) + " to " + monthArg(c.to) + (analytics ? " with analytics" : ""));
      const CapturedRun r = dbftool(args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const std::vector<Line> expected = expectedBalance(*tables_, c.from, c.to, analytics);
      EXPECT_EQ(parseCsv(r.out), expected);
      if (analytics) {
        // Without this check, a bank with no codes would let the analytics runs pass while
        // comparing nothing new.
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const Line& l) { return !l.code.empty(); }))
            << "the bank should have analytic codes";
      }
    }
  }
}

TEST_F(Balance, DepthAndAccountPrefixSelectTheLines) {
  const std::vector<Line> all = expectedBalance(*tables_, first_, last_, false);

  const CapturedRun top = dbftool({"balance", dir(), "--format", "csv", "--depth", "1"});
  ASSERT_EQ(top.exitCode, 0) << top.err;
  std::vector<Line> expectedTop;
  // Category totals and the grand total have level 0, so they stay in at any depth.
  std::copy_if(all.begin(), all.end(), std::back_inserter(expectedTop), [](const Line& l) { return l.level <= 1; });
  EXPECT_EQ(parseCsv(top.out), expectedTop);
  EXPECT_LT(expectedTop.size(), all.size()) << "the bank should have deeper levels";

  // Cyrillic codes in another case, typed on a UTF-8 command line; the
  // category totals would not add up to a selection and are left out.
  // A Windows command line comes in the ANSI code page instead.
  const std::string prefix = std::string(ANSI("КС"));
  std::vector<Line> expectedSome;
  std::copy_if(all.begin(), all.end(), std::back_inserter(expectedSome),
               [&](const Line& l) { return l.level > 0 && e2e::upper(l.account).rfind(prefix, 0) == 0; });
  ASSERT_FALSE(expectedSome.empty()) << "the bank should have accounts coded in Cyrillic";
#ifdef _WIN32
  const std::vector<std::string> spellings = {std::string(ANSI("кс"))};
#else
  const std::vector<std::string> spellings = {"кс", std::string(ANSI("кс"))};
#endif
  for (const std::string& spelling : spellings) {
    const CapturedRun some = dbftool({"balance", dir(), "--format", "csv", "--account", spelling});
    ASSERT_EQ(some.exitCode, 0) << some.err;
    EXPECT_EQ(parseCsv(some.out), expectedSome);
  }
}

TEST_F(Balance, TextIsAlignedGroupedAndInTheReadersCodePage) {
  const std::vector<Line> all = expectedBalance(*tables_, first_, last_, false);
  // expectedBalance puts accounts first and the grand total last; front and back rely on that.
  const Line& grand = all.back();
  const std::string name = all.front().name;  // 1251
  ASSERT_FALSE(name.empty());

  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    testing_support::ScopedEnv env("LC_ALL", locale);
    const CapturedRun r = dbftool({"balance", dir()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
#ifdef _WIN32
    const bool utf8 = false;  // a pipe or a file gets the tables' own bytes
#else
    const bool utf8 = std::string(locale) == "C.UTF-8";
#endif
    std::string shown = name;
    if (utf8) {
      // 1251 Cyrillic letters as UTF-8, for the comparison.
      shown.clear();
      for (unsigned char c : name) {
        // The reverse of utf8ToAnsi, valid for ASCII and Cyrillic letters: 0xCA becomes 0x410 +
        // 0x0A = 0x41A, written below as D0 9A.
        const unsigned cp = c < 0x80 ? c : c == 0xA8 ? 0x401 : c == 0xB8 ? 0x451 : 0x410 + (c - 0xC0);
        if (cp < 0x80)
          shown += static_cast<char>(cp);
        else
          shown += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
      }
    }
    EXPECT_NE(r.out.find(shown), std::string::npos) << r.out.substr(0, 600);

    // The grand total line carries the grouped amounts, zeros left blank,
    // the columns ending where the header's do.
    const size_t at = r.out.find("\nGrand total");
    ASSERT_NE(at, std::string::npos);
    const std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
    const size_t headerAt = r.out.find("\nAccount");
    const std::string header = r.out.substr(headerAt + 1, r.out.find('\n', headerAt + 1) - headerAt - 1);
    EXPECT_EQ(line.size(), header.size()) << line << "\n" << header;
    size_t from = 0;
    for (long long c : grand.cents) {
      if (c == 0) continue;
      // The search moves on past each hit, so the amounts must appear in column order, and an
      // equal debit and credit must be found as two separate amounts.
      const size_t found = line.find(" " + grouped(c), from);
      ASSERT_NE(found, std::string::npos) << grouped(c) << " in " << line;
      from = found + 1;
    }
  }

  // A file named by --output gets what standard output would.
  TempDir out;
  // Both runs below share one locale, so their bytes can be compared.
  testing_support::ScopedEnv env("LC_ALL", "C");
  const CapturedRun toStdout = dbftool({"balance", dir(), "--depth", "2"});
  const CapturedRun toFile = dbftool({"balance", dir(), "--depth", "2", "--output", out.file("tb.txt")});
  ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(testing_support::capturedBytes(out.file("tb.txt")), toStdout.out);
}

// A rebuild carries rows forward only for the accounts it rebuilt, so an
// account may have no row in a month while it holds a balance: its last
// row's closing balance stands for that month, without turnovers.
TEST_F(Balance, AnAccountWithoutARowInThePeriodKeepsItsBalance) {
  // This test changes the ledger, so it works on a copy; the suite's other tests share the
  // original bank.
  TempDir copy;
  for (const auto& e : fs::directory_iterator(dir()))
    if (e.is_regular_file()) fs::copy_file(e.path(), fs::path(copy.path()) / e.path().filename());
  // A posting account with a balance before the last month and a row in it.
  const e2e::Row* dropped = nullptr;
  const e2e::Row* before = nullptr;
  for (const e2e::Row& r : tables_->ledger.rows) {
    if (r.text("STATUS") != "1" || monthOf(r.date("DATE")) != last_) continue;
    for (const e2e::Row& p : tables_->ledger.rows)
      if (p.text("SCHET") == r.text("SCHET") && monthOf(p.date("DATE")) == last_ - 1 &&
          (p.cents("DT1") != 0 || p.cents("KT1") != 0))
        before = &p;
    // The search stops at the first row for which a previous month's balance was found, so before
    // belongs to the account of dropped. Both are set or both are null.
    if (before) {
      dropped = &r;
      break;
    }
  }
  ASSERT_NE(dropped, nullptr);
  {
    auto table = xbase::Table::open((fs::path(copy.path()) / "mledger.dbf").string(), platform::OpenMode::Exclusive);
    ASSERT_TRUE(table);
    std::vector<uint8_t> record(table->recordLength());
    // The record number was read from the original table and holds here because the copy is byte
    // for byte.
    table->read(dropped->recno, record.data());
    // The first byte of a DBF record is its deletion mark. The row stays in the file but counts as
    // deleted.
    record[0] = '*';
    table->write(dropped->recno, record.data());
    // The commit and the end of this scope come before dbftool starts, since the table is open
    // exclusively until then.
    table->commit();
  }
  const CapturedRun r =
      dbftool({"balance", copy.path(), "--format", "csv", "--from", monthArg(last_), "--to", monthArg(last_)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string account = e2e::rtrim(dropped->text("SCHET"));
  const std::vector<Line> lines = parseCsv(r.out);
  const auto line = std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.account == account; });
  ASSERT_NE(line, lines.end()) << account << " is missing";
  // The previous month's closing pair serves as both opening and closing. A debit balance of 500
  // cents would give 500, 0, 0, 0, 500, 0.
  const std::array<long long, 6> carried = {before->cents("DT1"), before->cents("KT1"), 0, 0,
                                            before->cents("DT1"), before->cents("KT1")};
  EXPECT_EQ(line->cents, carried);
}

TEST_F(Balance, AnEmptyLedgerOrPeriodSaysSoAndSucceeds) {
  TempDir fresh;
  // No rebuild is run on this bank, so its monthly ledger has no rows yet.
  gen::generateBank(fresh.path(), e2e::smallBank(3, 20));
  const CapturedRun empty = dbftool({"balance", fresh.path()});
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_NE(empty.out.find("is empty"), std::string::npos) << empty.out;

  // Here the whole ledger has no row in the period, so the program reports that instead of
  // carrying balances forward.
  const CapturedRun later = dbftool({"balance", dir(), "--from", monthArg(last_ + 12)});
  EXPECT_EQ(later.exitCode, 0) << later.err;
  EXPECT_NE(later.out.find("no rows from " + monthArg(last_ + 12)), std::string::npos) << later.out;
}

TEST_F(Balance, FaultsAreOneLineAndExitCode2) {
  TempDir noTables;
  const std::string missing = (fs::path(noTables.path()) / "nowhere").string();
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Each message must quote the option with its value as typed. The two months of the third case
  // are valid alone and fail because they are reversed.
  const std::vector<Case> cases = {
      {{"--from", "2024-13"}, "--from 2024-13"},
      {{"--to", "24-01"}, "--to 24-01"},
      {{"--from", "2024-03", "--to", "2024-02"}, "lies after"},
      {{"--depth", "0"}, "--depth 0"},
      {{"--depth", "two"}, "--depth two"},
      {{"--format", "xml"}, "--format xml"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"balance", dir()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CapturedRun r = dbftool(args);
    EXPECT_EQ(r.exitCode, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Two different faults: a directory that does not exist, and one that exists but holds no ledger
  // table.
  for (const auto& [target, says] : std::vector<std::pair<std::string, std::string>>{
           {missing, "no such directory"}, {noTables.path(), "mledger.dbf: no such table"}}) {
    const CapturedRun r = dbftool({"balance", target});
    EXPECT_EQ(r.exitCode, 2) << says;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
