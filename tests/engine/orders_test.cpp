// Navigation, seeks and index maintenance hooks through the order plug-in
// interface, with an in-memory order over the NAME field standing in for an
// index file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <mutex>

#include "engine_fixture.h"
#include "xbase/core/error.h"

namespace engine_test {
namespace {

using xbase::Mode;
using xbase::Value;

// Keys are the NAME field bytes; rebuilt from the table at every starting
// call so it always reflects what the work area has written.
class NameOrder : public xbase::OrderSource {
 public:
  // The table is kept by reference, so the order must go before its work area does. No keys are
  // read here; keys_ fills on the first call that loads.
  NameOrder(xbase::Table& table, std::string name) : table_(table), name_(std::move(name)) {}

  const std::string& name() const override { return name_; }
  const std::string& keyExpr() const override { return key_; }
  const std::string& forExpr() const override { return for_; }
  bool unique() const override { return false; }
  bool descending() const override { return false; }

  // An empty table leaves pos_ at 0 with no keys, so at() answers 0, the mark for "no row".
  uint32_t first() override {
    load();
    pos_ = 0;
    return at();
  }
  // With no keys pos_ becomes -1, which at() also turns into 0; the position is signed for this
  // reason.
  uint32_t last() override {
    load();
    pos_ = static_cast<std::ptrdiff_t>(keys_.size()) - 1;
    return at();
  }
  // After a missed position() the index already stands on the next greater key, so the first step
  // must not advance. With Ann and Cy stored, positioning on Bob gives index 1, and next() returns
  // Cy from there.
  uint32_t next() override {
    if (!between_) ++pos_;
    between_ = false;
    return at();
  }
  // Stepping back needs no such exception: the index is the first key not below the one looked
  // for, so the key before it is right after a hit and after a miss.
  uint32_t prev() override {
    --pos_;
    between_ = false;
    return at();
  }
  // Name and record number are compared as a pair, which tells rows with equal names apart. On a
  // miss between_ is set, so that next() does not jump over the key the index already stands on.
  bool position(uint32_t recno, const uint8_t* image) override {
    load();
    Key k{keyOf(image), recno};
    auto it = std::lower_bound(keys_.begin(), keys_.end(), k);
    pos_ = it - keys_.begin();
    between_ = !(it != keys_.end() && *it == k);
    return !between_;
  }
  // Record number 0 sorts below the real ones, which start at 1, so the search lands on the first
  // of several equal keys. A partial key such as "B" lands on the first name that starts with it.
  SeekResult seek(const Value& key, bool soft, bool last) override {
    load();
    const std::string& k = key.text();
    auto it = std::lower_bound(keys_.begin(), keys_.end(), Key{k, 0});
    pos_ = it - keys_.begin();
    between_ = false;
    bool found = matches(key);
    if (found && last)
      while (pos_ + 1 < static_cast<std::ptrdiff_t>(keys_.size()) && keys_[pos_ + 1].first.starts_with(k)) ++pos_;
    // A failed hard seek parks the index past the last key, so at() gives 0. A soft one stays on
    // the next greater key: "Bz" stays on Cy.
    if (!found && !soft) pos_ = static_cast<std::ptrdiff_t>(keys_.size());
    return {at(), found};
  }
  // Only the start of the key is compared, so "B" matches Bea. The at() test has to come first,
  // because pos_ may lie outside keys_.
  bool matches(const Value& key) override { return at() != 0 && keys_[pos_].first.starts_with(key.text()); }
  // Scopes are only stored and handed back; stepping and seeking in this class do not look at
  // them.
  void setScopeTop(const Value& v) override { top_ = v; }
  void setScopeBottom(const Value& v) override { bottom_ = v; }
  Value scopeTop() const override { return top_; }
  Value scopeBottom() const override { return bottom_; }
  // Counts from 1 within the keys of the last load, deleted rows included; 0 means the position is
  // off either end.
  uint32_t keyPos() override { return at() ? static_cast<uint32_t>(pos_ + 1) : 0; }
  uint32_t keyCount() override {
    load();
    return static_cast<uint32_t>(keys_.size());
  }
  // Each key goes out as a run of one record, duplicates too. The pointers lead into keys_, so
  // they hold only until the next load().
  void forEachKeyRun(const std::function<void(const xbase::KeyRun&)>& fn) override {
    load();
    for (const Key& k : keys_)
      fn(xbase::KeyRun{reinterpret_cast<const uint8_t*>(k.first.data()), &k.second, 1, k.first.size()});
  }

 private:
  using Key = std::pair<std::string, uint32_t>;
  std::string keyOf(const uint8_t* rec) const {
    const xbase::FieldDesc& f = table_.fields()[0];
    return std::string(reinterpret_cast<const char*>(rec) + f.offset, f.len);
  }
  // Deleted records get keys as well, since hiding rows is left to the work area. pos_ stays as it
  // was; the calls that start a walk set it afterwards.
  void load() {
    keys_.clear();
    std::vector<uint8_t> rec(table_.recordLength());
    for (uint32_t r = 1; r <= table_.recordCount(); ++r) {
      table_.read(r, rec.data());
      keys_.push_back({keyOf(rec.data()), r});
    }
    // Pairs sort by name and then by record number. The binary searches in position() and seek()
    // depend on exactly this order.
    std::sort(keys_.begin(), keys_.end());
  }
  uint32_t at() const { return pos_ >= 0 && pos_ < static_cast<std::ptrdiff_t>(keys_.size()) ? keys_[pos_].second : 0; }

  xbase::Table& table_;
  std::string name_, key_ = "NAME", for_;
  std::vector<Key> keys_;
  std::ptrdiff_t pos_ = 0;
  bool between_ = false;
  Value top_, bottom_;
};

// An index with two orders over the same field, so that tests can move the focus by name or
// number. It writes each hook call as a line of text into the caller's vector, which must outlive
// it.
class NameBag : public xbase::OrderBag {
 public:
  NameBag(xbase::WorkArea& wa, std::string path, std::vector<std::string>* events)
      : path_(std::move(path)), events_(events) {
    orders_.push_back(std::make_unique<NameOrder>(wa.table(), "Name"));
    orders_.push_back(std::make_unique<NameOrder>(wa.table(), "Other"));
    // The write hooks get bare record images, so the place of the name within a record is noted
    // once here.
    nameOffset_ = wa.table().fields()[0].offset;
  }
  const std::string& path() const override { return path_; }
  int orderCount() const override { return static_cast<int>(orders_.size()); }
  xbase::OrderSource& order(int i) override { return *orders_.at(static_cast<size_t>(i)); }
  void beforeWrite(uint32_t recno) override { log("before " + std::to_string(recno)); }
  void afterWrite(uint32_t recno, const uint8_t* oldImage, const uint8_t* newImage) override {
    log("write " + std::to_string(recno) + " " + name(oldImage) + "->" + name(newImage));
  }
  void afterAppend(uint32_t recno, const uint8_t* image) override {
    log("append " + std::to_string(recno) + " " + name(image));
  }
  void createOrder(const std::string&, const std::string&, const std::string&, bool, bool) override {}
  void rebuild() override { log("rebuild"); }
  void flush() override {}
  void close() override { log("close"); }

 private:
  // On an all-blank name find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
  // is erased and "" comes back.
  std::string name(const uint8_t* rec) const {
    std::string s(reinterpret_cast<const char*>(rec) + nameOffset_, 10);
    return s.erase(s.find_last_not_of(' ') + 1);
  }
  void log(std::string e) {
    if (events_) events_->push_back(std::move(e));
  }
  std::string path_;
  std::vector<std::string>* events_;
  std::vector<std::unique_ptr<xbase::OrderSource>> orders_;
  uint32_t nameOffset_ = 0;
};

class OrdersTest : public EngineTest {
 protected:
  // The rows are made before the index is attached, so their creation leaves nothing in the event
  // list.
  xbase::WorkArea& withOrder(const std::vector<std::string>& names, Mode mode = Mode::Exclusive) {
    xbase::WorkArea& wa = makePeople(names, mode);
    wa.orderListAdd(std::make_unique<NameBag>(wa, dir.file("people.cdx"), &events));
    return wa;
  }
  // The event list belongs to this class and is destroyed before the engine in the base class, so
  // the areas have to be closed while it still exists.
  void TearDown() override { engine.closeAll(); }  // the bags log into `events`
  std::vector<std::string> events;
};

TEST_F(OrdersTest, NavigationFollowsTheOrderInFocus) {
  xbase::WorkArea& wa = withOrder({"Dan", "Ann", "Cy", "Bob"});
  EXPECT_EQ(wa.orderCount(), 2);
  EXPECT_EQ(wa.orderFocus(), 1);  // the first order of the first index gets the focus
  EXPECT_EQ(wa.recno(), 2u);      // and the area goes to its top
  EXPECT_EQ(walk(wa), (std::vector<std::string>{"Ann", "Bob", "Cy", "Dan"}));
  wa.goBottom();
  EXPECT_EQ(wa.recno(), 1u);
  wa.skip(-2);
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "Bob");
  EXPECT_EQ(wa.keyPos(), 2u);  // counts visible rows: deleted rows are hidden by default
  EXPECT_EQ(wa.keyCount(), 4u);

  wa.goTo(4);  // Bob
  wa.deleteRecord();
  wa.setFilter("NAME <> \"Dan\"");
  EXPECT_EQ(walk(wa), (std::vector<std::string>{"Ann", "Cy"}));
  EXPECT_EQ(wa.keyCount(), 2u);
  // Cy is third in the order itself, but Bob is deleted, so it counts as the second visible row.
  wa.goTo(3);
  EXPECT_EQ(wa.keyPos(), 2u);

  // Order 0 returns to record order, and the call answers with the name of the order that had the
  // focus until then.
  EXPECT_EQ(wa.setOrder(0), "Name");
  EXPECT_EQ(walk(wa), (std::vector<std::string>{"Ann", "Cy"}));
  wa.clearFilter();
  EXPECT_EQ(walk(wa), (std::vector<std::string>{"Dan", "Ann", "Cy"}));
}

TEST_F(OrdersTest, OrderNamesAndFocus) {
  xbase::WorkArea& wa = withOrder({"A"});
  EXPECT_EQ(wa.orderNumber("OTHER"), 2);
  EXPECT_EQ(wa.orderNumber("nope"), 0);
  EXPECT_EQ(wa.orderName(2), "Other");
  EXPECT_EQ(wa.orderName(0), "Name");  // 0: the order in focus
  EXPECT_EQ(wa.orderKey(1), "NAME");
  EXPECT_EQ(wa.orderFor(1), "");
  EXPECT_EQ(wa.orderName(3), "");
  // Each call returns the previous focus, so the three calls form a chain: Name, then Other, then
  // nothing, because order 7 does not exist.
  EXPECT_EQ(wa.setOrder("other"), "Name");
  EXPECT_EQ(wa.setOrder(7), "Other");  // unknown: no order
  EXPECT_EQ(wa.orderFocus(), 0);
  EXPECT_EQ(wa.setOrder("Name"), "");

  wa.setScopeTop(Value("A"));
  EXPECT_EQ(wa.scopeTop(), Value("A"));
  wa.clearScope();
  EXPECT_TRUE(wa.scopeTop().isNil());

  wa.orderListClear();
  EXPECT_EQ(wa.orderCount(), 0);
  EXPECT_EQ(events.back(), "close");
  EXPECT_EQ(wa.setOrder(0), "");
  EXPECT_TRUE(wa.scopeTop().isNil());
  try {
    wa.seek(Value("A"));
    FAIL() << "seek without an order";
  } catch (const xbase::Error& e) {
    EXPECT_EQ(e.description(), "no order in focus");
    EXPECT_NE(e.file().find("people.dbf"), std::string::npos);
  }
}

TEST_F(OrdersTest, SeekExactSoftLastAndPastHiddenRows) {
  xbase::WorkArea& wa = withOrder({"Bob", "Ann", "Bea", "Cy", "Bob"});
  struct Case {
    const char* key;
    bool soft, last, found;
    uint32_t recno;  // where it lands; 6 = end of file
  } cases[] = {
      {"Bob", false, false, true, 1},  {"Bob", false, true, true, 5}, {"B", false, false, true, 3},
      {"Bz", false, false, false, 6},  {"Bz", true, false, false, 4}, {"Zed", true, false, false, 6},
      {"Ann", false, true, true, 2},
  };
  // All seeks run on one area in turn, so each must also undo the found and end-of-file state of
  // the one before. In key order the records are 2, 3, 1, 5, 4.
  for (const Case& c : cases) {
    EXPECT_EQ(wa.seek(Value(c.key), c.soft, c.last), c.found) << c.key;
    EXPECT_EQ(wa.found(), c.found) << c.key;
    EXPECT_EQ(wa.recno(), c.recno) << c.key;
    EXPECT_EQ(wa.eof(), c.recno == 6) << c.key;
  }
  wa.skip();  // a move clears found
  EXPECT_FALSE(wa.found());

  wa.goTo(1);
  wa.deleteRecord();
  EXPECT_TRUE(wa.seek(Value("Bob")));  // the hidden Bob is passed over
  EXPECT_EQ(wa.recno(), 5u);
  wa.goTo(5);
  wa.deleteRecord();
  EXPECT_FALSE(wa.seek(Value("Bob")));  // every Bob hidden
  EXPECT_TRUE(wa.eof());
  EXPECT_FALSE(wa.seek(Value("Bob"), true));  // soft: on to the next visible key
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "Cy");
}

TEST_F(OrdersTest, SeekOrBeforeStandsWhereASoftSeekAndAStepBackWould) {
  xbase::WorkArea& wa = withOrder({"Bob", "Ann", "Bea", "Cy", "Bob", "Dee"});
  // With records 1 and 4 hidden, the visible key order is Ann 2, Bea 3, Bob 5, Dee 6. A search for
  // Cy therefore misses and stands on Bob.
  for (uint32_t hidden : {1u, 4u}) {
    wa.goTo(hidden);
    wa.deleteRecord();
  }
  struct Case {
    const char* key;
    bool found;
    uint32_t recno;  // 0: before the first row, bof() set
  } cases[] = {
      {"Ann", true, 2}, {"A", true, 2},     {"Bob", true, 5},   {"Cy", false, 5},
      {"Bz", false, 5}, {"Cz", false, 5},   {"Aa", false, 0},   {"Zed", false, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wa.seekOrBefore(Value(c.key)), c.found) << c.key;
    EXPECT_EQ(wa.found(), c.found) << c.key;
    EXPECT_EQ(wa.bof(), c.recno == 0) << c.key;
    EXPECT_FALSE(wa.eof()) << c.key;
    if (c.recno != 0) {
      EXPECT_EQ(wa.recno(), c.recno) << c.key;
    }
    // Only misses can be compared with the two-step way: on a hit the area stands on the match,
    // while a step back would leave it.
    if (c.found) continue;
    const uint32_t landed = wa.recno();
    wa.seek(Value(c.key), true);
    wa.skip(-1);
    EXPECT_EQ(wa.recno(), landed) << c.key;
    EXPECT_EQ(wa.bof(), c.recno == 0) << c.key;
  }
}

TEST_F(OrdersTest, IndexesHearOfEveryWriteWithOldAndNewImages) {
  xbase::WorkArea& wa = withOrder({"Ann", "Bob"}, Mode::Shared);
  events.clear();
  wa.goTo(1);
  ASSERT_TRUE(wa.rlock());
  wa.fieldPut("NAME", Value("Zoe"));
  wa.fieldPut("AMOUNT", Value(7));
  EXPECT_TRUE(events.empty());  // nothing is written before the move
  // The pending write comes first, then the step. Both field changes arrive as one write, and
  // since Zoe is now the last key, the step runs into the end.
  wa.skip();
  EXPECT_EQ(events, (std::vector<std::string>{"before 1", "write 1 Ann->Zoe"}));
  EXPECT_TRUE(wa.eof());  // the skip starts from the new key: Bob, Zoe, end

  events.clear();
  ASSERT_TRUE(wa.append());
  wa.fieldPut("NAME", Value("Al"));
  wa.unlock();
  EXPECT_EQ(events, (std::vector<std::string>{"before 3", "append 3 Al"}));
  wa.goTop();
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "Al");

  events.clear();
  ASSERT_TRUE(wa.append());  // an untouched new record still gets its keys
  wa.goTop();
  // The logged text ends in a blank because the name of the new record is empty.
  EXPECT_EQ(events, (std::vector<std::string>{"before 4", "append 4 "}));
  wa.unlock();

  events.clear();
  wa.goTop();
  wa.skip(0);  // moves without changes write nothing
  EXPECT_TRUE(events.empty());
}

TEST_F(OrdersTest, TheProductionIndexSwitchesTheLockLayout) {
  xbase::WorkArea& wa = makePeople({"A"}, Mode::Shared);
  EXPECT_EQ(wa.table().lockLayout(), xbase::LockLayout::Plain);
  wa.orderListAdd(std::make_unique<NameBag>(wa, dir.file("extra.cdx"), nullptr));
  EXPECT_EQ(wa.table().lockLayout(), xbase::LockLayout::Plain);  // another name does not
  // The file name matches the table's apart from case, and that is enough for the switch of lock
  // layout.
  wa.orderListAdd(std::make_unique<NameBag>(wa, dir.file("PEOPLE.CDX"), nullptr));
  EXPECT_EQ(wa.table().lockLayout(), xbase::LockLayout::Indexed);
  EXPECT_EQ(wa.orderCount(), 4);
  EXPECT_EQ(wa.orderFocus(), 1);  // the focus stays with the first index
  wa.orderListClear();
  EXPECT_EQ(wa.table().lockLayout(), xbase::LockLayout::Plain);
}

TEST_F(OrdersTest, IndexFilesNeedADriverAndMustExist) {
  engine.setIndexDriver(nullptr);
  xbase::WorkArea& wa = makePeople({"A"});
  EXPECT_THROW(wa.orderListAdd("nothere.cdx"), xbase::Error);
  { std::ofstream(dir.file("people.cdx")) << "x"; }
  try {
    wa.orderListAdd("PEOPLE.CDX");
    FAIL() << "attached without a driver";
  } catch (const xbase::Error& e) {
    // The index was asked for in capitals, but the error carries the name the file was created
    // with.
    EXPECT_EQ(e.file(), dir.file("people.cdx"));
  }
  EXPECT_THROW(wa.orderCreate("people", "NAME", "NAME", "", false, false), xbase::Error);
}

// An index file that records what is asked of it, from any thread, and
// may fail when written out before closing.
class WriteOutBag : public NameBag {
 public:
  // The base class gets a null event list, so only the notes made here are recorded. It is also
  // initialised first, which is why path is copied for it and moved only afterwards.
  WriteOutBag(xbase::WorkArea& wa, std::string path, std::vector<std::string>& log, std::mutex& guard, bool fail)
      : NameBag(wa, path, nullptr), path_(std::move(path)), log_(log), guard_(guard), fail_(fail) {}
  void afterAppend(uint32_t recno, const uint8_t*) override { note("append " + std::to_string(recno)); }
  void flushAndTrim(bool) override {
    // Noted before the throw, so a failed write-out is counted too.
    note("write out");
    if (fail_) throw xbase::Error("write index", path_, "disk full");
  }
  void close() override { note("close"); }

 private:
  // Write-outs may run on another thread, so the shared log is changed only under the lock.
  // Entries carry the bare file name, as in "second.cdx: write out".
  void note(const std::string& what) {
    std::lock_guard lock(guard_);
    log_.push_back(path_.substr(path_.find_last_of("/\\") + 1) + ": " + what);
  }
  std::string path_;
  std::vector<std::string>& log_;
  std::mutex& guard_;
  bool fail_;
};

TEST_F(OrdersTest, ClosingSeveralAreasWritesEachOutOnceThenClosesEveryOneAndReportsTheFirstFailure) {
  // Closed all at once, or with two of them begun early while the third
  // is still being written to.
  for (const bool early : {false, true}) {
    SCOPED_TRACE(early ? "write-back begun early" : "all at close");
    std::vector<std::string> log;
    std::mutex guard;
    std::vector<std::string> aliases;
    for (const char* name : {"first", "second", "third"}) {
      engine.createTable(name, peopleFields());
      engine.select(engine.freeArea());
      ASSERT_EQ(engine.use(name, name, Mode::Exclusive), xbase::OpenStatus::Ok);
      xbase::WorkArea& wa = engine.current();
      wa.orderListAdd(std::make_unique<WriteOutBag>(wa, dir.file(std::string(name) + ".cdx"), log, guard,
                                                    std::string(name) == "second"));
      ASSERT_TRUE(wa.append());  // left pending: written before the index is
      aliases.push_back(name);
    }
    // An alias with no open table: closing has to pass over it.
    aliases.push_back("unused");
    if (early) {
      engine.beginWriteBack({"first", "second"});
      xbase::WorkArea& third = engine.select("third");
      // Written after the write-back of the other two has begun; it becomes record 2 and must
      // still reach the index before that is written out.
      ASSERT_TRUE(third.append());
    }

    try {
      engine.closeAreas(aliases);
      FAIL() << "the failure to write second.cdx was not reported";
    } catch (const xbase::Error& e) {
      EXPECT_NE(std::string(e.what()).find("second.cdx"), std::string::npos) << e.what();
    }
    for (const char* name : {"first", "second", "third"}) {
      EXPECT_FALSE(engine.used(name)) << name;
      const std::string file = std::string(name) + ".cdx: ";
      // Gives the place of the first such entry, or the log's size if there is none. That is why
      // the presence of "close" is asserted before places are compared.
      auto at = [&](const std::string& what) { return std::find(log.begin(), log.end(), file + what) - log.begin(); };
      ASSERT_LT(at("close"), static_cast<std::ptrdiff_t>(log.size())) << name << " was not closed";
      // Exactly one, also for areas whose write-back began early: closing must not write them a
      // second time.
      EXPECT_EQ(std::count(log.begin(), log.end(), file + "write out"), 1) << name;
      EXPECT_LT(at("append 1"), at("write out")) << name;
      EXPECT_LT(at("write out"), at("close")) << name;
    }
    if (early) {
      const auto at = [&](const std::string& what) { return std::find(log.begin(), log.end(), what) - log.begin(); };
      EXPECT_LT(at("third.cdx: append 2"), at("third.cdx: write out"));
    }
  }
}

TEST_F(OrdersTest, ClosingATableWhoseIndexIsBeingWrittenOutWaitsForIt) {
  std::vector<std::string> log;
  std::mutex guard;
  xbase::WorkArea& wa = makePeople({"Ann"}, Mode::Exclusive);
  wa.orderListAdd(std::make_unique<WriteOutBag>(wa, dir.file("people.cdx"), log, guard, false));
  engine.beginWriteBack({"People"});
  engine.close("People");
  // The write-out stands before the close and occurs once, so close() waited for the one under way
  // and did not start another.
  EXPECT_EQ(log, (std::vector<std::string>{"people.cdx: write out", "people.cdx: close"}));
}

TEST_F(OrdersTest, AreasSharedWithOthersAreNotWrittenOutBeforeClosing) {
  std::vector<std::string> log;
  std::mutex guard;
  xbase::WorkArea& wa = makePeople({"Ann"}, Mode::Shared);
  wa.orderListAdd(std::make_unique<WriteOutBag>(wa, dir.file("people.cdx"), log, guard, false));
  engine.closeAreas({"People"});
  EXPECT_FALSE(engine.used("People"));
  EXPECT_EQ(log, (std::vector<std::string>{"people.cdx: close"}));
}

}  // namespace
}  // namespace engine_test
