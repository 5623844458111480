// The changed-operations marker: its file forms, the lowering rule, the
// exclusive open against another process, and the accounts' change dates.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/child_process.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "settings/mindataoper.h"
#include "settings/temp_bank.h"
#include "tables/util.h"
#include "xbase/core/date.h"
#include "xbase/dbf/table.h"
#include "xbase/work_area.h"

namespace {

using settings_test::TempBank;
using xbase::Date;
using xbase::makeDate;
using xbase::Value;

// Relative to the bank's directory. The marker cannot be created while "ini" is absent, so tests
// that start without the file make the directory themselves.
const std::string kMarker = "ini/mindataoper.inc";
const Date kMar1 = makeDate(2024, 3, 1);
const Date kMar15 = makeDate(2024, 3, 15);

// An absent date and an empty one are different calls: nullopt only reads, while Date{} erases the
// stored date. A lone read can still write, since a missing file comes into being with eight
// blanks, yet an existing empty file stays empty.
TEST(Marker, FileFormsAndTheLoweringRule) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  // nothing: no file
    std::optional<Date> call;           // nothing: read only
    Date result;
    std::string after;
  };
  // Length decides before content does. A file of one to seven bytes is never rewritten, not even
  // by a reset. From eight bytes on, the first eight are the date and the rest is kept, so
  // "20240315tail" lowered to 1 March becomes "20240301tail".
  const Case cases[] = {
      {"missing file, read", std::nullopt, std::nullopt, Date{}, "        "},
      {"missing file, lowered", std::nullopt, kMar15, kMar15, "20240315"},
      {"read", "20240315", std::nullopt, kMar15, "20240315"},
      {"earlier date lowers", "20240315", kMar1, kMar1, "20240301"},
      {"later date keeps", "20240301", kMar15, kMar1, "20240301"},
      {"no date takes the date", "        ", kMar15, kMar15, "20240315"},
      {"empty date resets", "20240301", Date{}, Date{}, "        "},
      {"empty file reads as no date", "", std::nullopt, Date{}, ""},
      {"empty file gets 8 bytes", "", kMar1, kMar1, "20240301"},
      {"short file is left alone (read)", "20240", std::nullopt, Date{}, "20240"},
      {"short file is left alone (lower)", "20240", kMar1, Date{}, "20240"},
      {"short file is left alone (reset)", "2024031", Date{}, Date{}, "2024031"},
      {"not a date reads as none", "20241301", std::nullopt, Date{}, "20241301"},
      {"not a date is replaced", "abcdefgh", kMar1, kMar1, "20240301"},
      {"bytes after the eighth are kept", "20240315tail", kMar1, kMar1, "20240301tail"},
  };
  for (const Case& c : cases) {
    TempBank bank;
    std::filesystem::create_directories(bank.at("ini"));
    // Tests whether a value is present, not whether it is empty: "" still creates a file of zero
    // bytes, which the cases tell apart from no file.
    if (c.before) bank.write(kMarker, *c.before);
    auto rt = bank.context();
    EXPECT_EQ(settings::MINDATAOPER(*rt, c.call), c.result) << c.what;
    EXPECT_EQ(bank.read(kMarker), c.after) << c.what;
  }
}

// A second process holds the marker open until told to let go.
class MarkerHolder {
 public:
  // Relies on peer_ being declared before holding_: members are initialised in that order, so the
  // peer already runs when it is asked.
  explicit MarkerHolder(const std::string& path) : holding_(peer_.ask("hold " + path) == "1") {}
  bool holding() const { return holding_; }
  // The peer closes the file before it answers, so the marker can be opened as soon as this
  // returns. A second call, or one after a failed hold, sends nothing.
  void release() {
    if (holding_) {
      EXPECT_EQ(peer_.ask("release"), "1");
    }
    holding_ = false;
  }

 private:
  static std::string peerPath() {
    const std::string self = platform::programPath();
    return self.substr(0, self.find_last_of("\\/") + 1) + MARKER_HOLDER_NAME;
  }
  testing_support::ChildProcess peer_{peerPath()};
  bool holding_ = false;
};

// While the file is held, reading, lowering and resetting all give the empty date, which callers
// cannot tell from a marker without a date. The same lowering call then works after the release,
// so the held file was the cause.
TEST(Marker, AnotherProcessHoldingTheFileLocksEveryoneOut) {
  TempBank bank;
  bank.write(kMarker, "20240315");
  auto rt = bank.context();

  MarkerHolder holder(bank.at(kMarker).string());
  ASSERT_TRUE(holder.holding());
  EXPECT_EQ(settings::MINDATAOPER(*rt), Date{});
  EXPECT_EQ(settings::MINDATAOPER(*rt, kMar1), Date{});
  EXPECT_EQ(settings::MINDATAOPER(*rt, Date{}), Date{});

  holder.release();
  EXPECT_EQ(bank.read(kMarker), "20240315") << "nothing is written without the file";
  EXPECT_EQ(settings::MINDATAOPER(*rt, kMar1), kMar1);
  EXPECT_EQ(bank.read(kMarker), "20240301");
}

// A chart of accounts with the peer's two orders.
void makeChart(tables::Rt& rt, const std::string& dir,
               const std::vector<std::pair<std::string, Date>>& rows) {
  rt.engine.createTable(dir + "plan_sch.dbf", {{"SCHET", 'C', 16, 0}, {"NAME", 'C', 60, 0},
                                               {"STATUS", 'C', 1, 0}, {"LAST_UPD", 'D', 8, 0}});
  ASSERT_EQ(rt.engine.use(dir + "plan_sch.dbf", "MAKE", xbase::Mode::Exclusive), xbase::OpenStatus::Ok);
  xbase::WorkArea& a = rt.engine.current();
  for (const auto& [code, date] : rows) {
    ASSERT_TRUE(a.append());
    a.fieldPut("SCHET", Value(code));
    a.fieldPut("STATUS", Value("1"));
    a.fieldPut("LAST_UPD", Value(date));
  }
  a.orderCreate(dir + "plan_sch.cdx", "CODE", "UPPER(SCHET)", "", false, false);
  // The condition keeps rows without a change date out of this order. An account therefore enters
  // it when its date is first set and leaves it when the date is cleared.
  a.orderCreate(dir + "plan_sch.cdx", "CODE_UPD", "UPPER(SCHET)", "!EMPTY(LAST_UPD)", false, false);
  // Ends the exclusive open, so that the tests can open the chart shared.
  rt.engine.close("MAKE");
}

// Reads the dates from the records themselves, with no order set, so accounts without a date are
// included. SCHET is 16 wide and the test codes have four characters, hence the cut to four.
std::map<std::string, Date> lastUpdates(tables::Rt& rt, const std::string& dir) {
  std::map<std::string, Date> out;
  EXPECT_EQ(rt.engine.use(dir + "plan_sch.dbf", "CHECK", xbase::Mode::ReadOnly), xbase::OpenStatus::Ok);
  xbase::WorkArea& a = rt.engine.current();
  for (a.goTop(); !a.eof(); a.skip()) out[a.fieldGet("SCHET").text().substr(0, 4)] = a.fieldGet("LAST_UPD").date();
  rt.engine.close("CHECK");
  return out;
}

// Codes in the order CODE_UPD (rows whose LAST_UPD is set), walked top to bottom.
std::vector<std::string> changedAccounts(tables::Rt& rt, const std::string& dir) {
  // Walks the index where lastUpdates reads the records. Comparing both shows that a changed date
  // also reached the filtered order.
  std::vector<std::string> out;
  EXPECT_TRUE(tables::NETUSE(rt, "CHECK", dir + "plan_sch"));
  xbase::WorkArea& a = rt.engine.current();
  a.setOrder(std::string_view("CODE_UPD"));
  for (a.goTop(); !a.eof(); a.skip()) out.push_back(a.fieldGet("SCHET").text().substr(0, 4));
  rt.engine.close("CHECK");
  return out;
}

// The marker goes from 15 to 1 March and the named accounts follow the same rule: 1000 has no date
// and takes 1 March, 2000 comes down from 1 April, 3000 keeps its earlier 1 February. Account 4000
// is not named and stays empty.
TEST(Marker, LowersTheAccountsChangeDatesUnderTheSameOpen) {
  TempBank bank;
  bank.write(kMarker, "20240315");
  auto rt = bank.context();
  makeChart(*rt, bank.dir(), {{"1000", Date{}}, {"2000", makeDate(2024, 4, 1)}, {"3000", makeDate(2024, 2, 1)},
                              {"4000", Date{}}});
  ASSERT_EQ(changedAccounts(*rt, bank.dir()), (std::vector<std::string>{"2000", "3000"}));

  // The chart is not open: the routine opens it for the moment and selects our area again.
  ASSERT_TRUE(tables::NETUSE(*rt, "MINE", bank.dir() + "plan_sch"));
  const int mine = rt->engine.currentNumber();
  EXPECT_EQ(settings::MINDATAOPER(*rt, kMar1, std::string("1000"), std::string("2000")), kMar1);
  EXPECT_EQ(rt->engine.currentNumber(), mine);
  // One used area means that the chart opened by the routine was closed again.
  EXPECT_EQ(rt->engine.usedAreas().size(), 1u);
  rt->engine.close("MINE");
  // The marker already stands at 1 March, so this call has no date to lower there; the account is
  // still looked at. No area is open at this point, unlike in the call before.
  EXPECT_EQ(settings::MINDATAOPER(*rt, kMar1, std::string("3000")), kMar1);

  auto dates = lastUpdates(*rt, bank.dir());
  EXPECT_EQ(dates["1000"], kMar1);
  EXPECT_EQ(dates["2000"], kMar1);
  EXPECT_EQ(dates["3000"], makeDate(2024, 2, 1)) << "an earlier change date is kept";
  EXPECT_EQ(dates["4000"], Date{});
  EXPECT_EQ(changedAccounts(*rt, bank.dir()), (std::vector<std::string>{"1000", "2000", "3000"}));
}

TEST(Marker, ResettingClearsAnAccountOnTheOpenChart) {
  TempBank bank;
  bank.write(kMarker, "20240315");
  auto rt = bank.context();
  makeChart(*rt, bank.dir(), {{"1000", makeDate(2024, 2, 1)}, {"2000", makeDate(2024, 2, 1)}});
  ASSERT_TRUE(tables::NETUSE(*rt, "Plan", bank.dir() + "plan_sch"));
  xbase::WorkArea& plan = rt->engine.current();
  plan.setOrder(std::string_view("CODE_UPD"));
  // The last row in this order is 2000, so the routine has to leave this record to reach 1000, and
  // the check on recno below means something.
  plan.goBottom();
  const uint32_t at = plan.recno();
  // A second area on the same file becomes the current one, so the routine must work on the chart
  // and then select this area again.
  ASSERT_TRUE(tables::NETUSE(*rt, "OTHER", bank.dir() + "plan_sch"));
  const int other = rt->engine.currentNumber();

  EXPECT_EQ(settings::MINDATAOPER(*rt, Date{}, std::string("1000")), Date{});
  EXPECT_EQ(rt->engine.currentNumber(), other);
  EXPECT_EQ(plan.recno(), at) << "the chart goes back to its record";
  EXPECT_EQ(plan.orderName(0), "CODE_UPD") << "and keeps its order";
  EXPECT_TRUE(plan.lockedRecords().empty());
  rt->engine.closeAll();
  EXPECT_EQ(lastUpdates(*rt, bank.dir())["1000"], Date{});
  // Clearing the date also took 1000 out of the filtered order.
  EXPECT_EQ(changedAccounts(*rt, bank.dir()), (std::vector<std::string>{"2000"}));
  EXPECT_EQ(bank.read(kMarker), "        ");
}

TEST(Marker, WithoutItsFileTheChartIsLeftAlone) {
  TempBank bank;  // no "ini" directory: the marker cannot be created
  auto rt = bank.context();
  makeChart(*rt, bank.dir(), {{"1000", makeDate(2024, 2, 1)}});
  EXPECT_EQ(settings::MINDATAOPER(*rt, kMar1, std::string("1000")), Date{});
  EXPECT_EQ(lastUpdates(*rt, bank.dir())["1000"], makeDate(2024, 2, 1));
  EXPECT_TRUE(rt->engine.usedAreas().empty());
}

// A rebuild's marker: noted as the run reads it, reset at the end only when
// nobody wrote it since and the file system's clock leaves no doubt.
using std::chrono::hours;

// Sets the marker file's modification time, relative to now.
void stampMarker(const TempBank& bank, std::chrono::seconds fromNow) {
  // Negative values lie in the past. Call it after writing the marker, since a write sets the time
  // anew.
  std::filesystem::last_write_time(bank.at(kMarker), std::filesystem::file_time_type::clock::now() + fromNow);
}

// The modification time of a file written just now: the file system's clock.
settings::FileClock clockStampNow(const TempBank& bank) {
  // Pairs a file time with a steady clock reading taken right after the write. The steady reading
  // lets the reset reckon from this moment, however much later it is called.
  bank.write("clock.tmp", "x");
  const auto takenAt = std::chrono::steady_clock::now();
  auto file = platform::File::open(bank.at("clock.tmp").string(), platform::OpenMode::SharedReadOnly).file;
  return {file->modificationTime(), takenAt};
}

// The run notes the marker's state, something may happen to the file, and the reset must then
// notice it. Content alone is not enough: lowering 15 March to 20 March leaves the same bytes, and
// the newer file time is what gives the write away.
TEST(RunMarker, ResetOnlyWhenNobodyWroteItSinceTheRunReadIt) {
  struct Case {
    const char* what;
    std::string before;
    std::chrono::seconds stamped;                    // the marker's time before the run reads it
    std::function<void(const TempBank&)> meanwhile;  // between the run's read and its reset
    bool reset;
    std::string after;
    // Follows reset, declared above it, unless a row says otherwise. The last row does: the marker
    // is unchanged, yet its time forbids the reset.
    bool unchanged = reset;  // as the finish sees it before it clears the change dates
  };
  // Acts as another program by using a context of its own, so the run's note in the first context
  // is not touched. The date is captured by value because the returned function outlives this
  // call.
  auto lower = [](Date d) {
    return [d](const TempBank& bank) { settings::MINDATAOPER(*bank.context(), d); };
  };
  const auto nothing = [](const TempBank&) {};
  const Case cases[] = {
      {"untouched date", "20240315", -hours(1), nothing, true, "        "},
      {"untouched blanks", "        ", std::chrono::seconds(0), nothing, true, "        "},
      {"untouched empty file", "", std::chrono::seconds(0), nothing, true, "        "},
      {"lowered by another program", "20240315", -hours(1), lower(kMar1), false, "20240301"},
      {"same bytes written again", "20240315", -hours(1), lower(makeDate(2024, 3, 20)), false, "20240315"},
      {"marked after blanks", "        ", std::chrono::seconds(0), lower(kMar15), false, "20240315"},
      {"reset by another run", "20240315", -hours(1), lower(Date{}), false, "        "},
      {"removed", "20240315", -hours(1),
       [](const TempBank& bank) { std::filesystem::remove(bank.at(kMarker)); }, false, ""},
      // Stamped later than the file system's clock reads now: a rewrite in
      // the same tick could not be told apart.
      {"stamped ahead of the clock", "20240315", hours(1), nothing, false, "20240315", true},
  };
  for (const Case& c : cases) {
    TempBank bank;
    bank.write(kMarker, c.before);
    stampMarker(bank, c.stamped);
    auto rt = bank.context();
    settings::readMarkerForRun(*rt);
    c.meanwhile(bank);
    // Asked before the reset, which itself writes the file.
    EXPECT_EQ(settings::markerUnchangedSinceRun(*rt), c.unchanged) << c.what;
    EXPECT_EQ(settings::resetMarkerAfterRun(*rt, clockStampNow(bank)), c.reset) << c.what;
    // A removed marker must stay removed; the existence check lets that case expect "".
    EXPECT_EQ(bank.exists(kMarker) ? bank.read(kMarker) : "", c.after) << c.what;
  }
}

// The hard case is a marker written a moment before the run reads it, as a second write within the
// same clock tick would carry the same time. The time noted by the read must lie more than the
// margin behind the file clock taken just after it.
TEST(RunMarker, AMarkerJustWrittenIsReadOnceItsClockTickHasPassed) {
  TempBank bank;
  std::filesystem::create_directories(bank.at("ini"));
  auto rt = bank.context();
  settings::MINDATAOPER(*rt, kMar15);  // stamped now
  EXPECT_EQ(settings::readMarkerForRun(*rt), kMar15);
  const int64_t noted = settings::runMarkerState(*rt).modified;
  const settings::FileClock clock = clockStampNow(bank);
  EXPECT_LT(noted, clock.stamp - settings::markerClockMargin(clock.stamp)) << "the read came after the margin";
  // However slow the run's last steps: the read is measured to the stamp.
  platform::sleepMilliseconds(150);
  // Passes the clock taken before the sleep; the delay since then must not turn the reset down.
  EXPECT_TRUE(settings::resetMarkerAfterRun(*rt, clock));
  EXPECT_EQ(bank.read(kMarker), "        ");
}

TEST(RunMarker, NothingIsResetWithoutARunsReadOrTheFileOrTheClock) {
  TempBank bank;
  bank.write(kMarker, "20240315");
  // An hour old, so the marker's age cannot be the reason for the refusals below.
  stampMarker(bank, -hours(1));
  {
    auto rt = bank.context();  // never read for a run
    EXPECT_FALSE(settings::markerUnchangedSinceRun(*rt));
    EXPECT_FALSE(settings::resetMarkerAfterRun(*rt, clockStampNow(bank)));
  }
  {
    auto rt = bank.context();
    settings::readMarkerForRun(*rt);
    // A refused reset does not use up the run's note: the same context succeeds further down, once
    // the clock is given and the file is free.
    EXPECT_FALSE(settings::resetMarkerAfterRun(*rt, std::nullopt)) << "a date needs the clock";
    MarkerHolder holder(bank.at(kMarker).string());
    ASSERT_TRUE(holder.holding());
    // A marker that cannot be opened counts as changed, since nothing proves otherwise.
    EXPECT_FALSE(settings::markerUnchangedSinceRun(*rt));
    EXPECT_FALSE(settings::resetMarkerAfterRun(*rt, clockStampNow(bank)));
    holder.release();
    EXPECT_TRUE(settings::resetMarkerAfterRun(*rt, clockStampNow(bank)));
  }
  {
    // Five bytes, fewer than a date needs. The file is untouched between read and reset, and is
    // still not filled with blanks.
    bank.write(kMarker, "20240");  // unusable: no program can mark it
    auto rt = bank.context();
    settings::readMarkerForRun(*rt);
    EXPECT_FALSE(settings::resetMarkerAfterRun(*rt, clockStampNow(bank)));
    EXPECT_EQ(bank.read(kMarker), "20240");
  }
}

}  // namespace
