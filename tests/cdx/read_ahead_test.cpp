// Skips that serve a stretch of keys from one read of a shared index: the
// walk is the one every skip reading the index gives, changes made here
// count at once, and another user's changes beyond what was read ahead are
// met where they belong.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "scratch_table.h"
#include "xbase/core/codepage.h"

using namespace xbase;
using namespace cdxtest;

namespace {

// t.dbf with CODE ascending and AMT descending over `codes`, then open
// shared in an engine of its own ("a user") as alias T.
struct SharedBank {
  ScratchDir dir;

  explicit SharedBank(const std::vector<std::string>& codes) {
    Engine engine(settingsIn(dir));
    engine.createTable("t.dbf", {{"CODE", 'C', 6, 0}, {"AMT", 'N', 8, 2}});
    engine.use("t.dbf", "T", Mode::Exclusive);
    WorkArea& a = engine.current();
    for (std::size_t i = 0; i < codes.size(); ++i) {
      a.append();
      a.fieldPut("CODE", Value(codes[i]));
      a.fieldPut("AMT", Value(static_cast<double>((i * 37) % 101)));
    }
    a.orderCreate("t.cdx", "CODE", "UPPER(CODE)", "", false, false);
    a.orderCreate("t.cdx", "AMT", "AMT", "", false, true);
    engine.closeAll();
  }

  std::unique_ptr<Engine> user(bool deletedHidden = true) {
    EngineSettings s = settingsIn(dir);
    s.deletedHidden = deletedHidden;
    auto engine = std::make_unique<Engine>(s);
    EXPECT_EQ(engine->use("t.dbf", "T", Mode::Shared), OpenStatus::Ok);
    engine->current().orderListAdd("t.cdx");
    engine->current().setOrder(std::string_view("CODE"));
    return engine;
  }
};

std::vector<std::string> numberedCodes(int n) {
  std::vector<std::string> codes;
  for (int i = 1; i <= n; ++i) {
    std::string c = std::to_string(i);
    codes.push_back("a" + std::string(3 - c.size(), '0') + c);
  }
  return codes;
}

std::string walk(WorkArea& a, const char* tag) {
  a.setOrder(std::string_view(tag));
  std::string out;
  for (a.goTop(); !a.eof(); a.skip()) out += std::to_string(a.recno()) + ",";
  return out;
}

std::string codeOf(WorkArea& a) {
  std::string c = a.fieldGet("CODE").text();
  return c.erase(c.find_last_not_of(' ') + 1);
}

void seekCode(WorkArea& a, const std::string& code) {
  a.setOrder(std::string_view("CODE"));
  ASSERT_TRUE(a.seek(Value(upper(code)))) << code;
}

TEST(ReadAhead, WalksEveryOrderAsSkipsThatReadTheIndexDo) {
  std::mt19937 rng(5);
  std::vector<std::string> codes;
  for (int i = 0; i < 700; ++i) {
    std::string c;
    for (std::size_t k = 0, len = 1 + rng() % 6; k < len; ++k) c += "aBcDe"[rng() % 5];
    codes.push_back(c);
  }
  SharedBank bank(codes);
  auto plain = bank.user();
  auto reading = bank.user();
  WorkArea& p = plain->current();
  WorkArea& r = reading->current();
  // Some records deleted, so that skips step over hidden rows.
  for (uint32_t recno = 3; recno <= codes.size(); recno += 7) {
    p.goTo(recno);
    ASSERT_TRUE(p.rlock());
    p.deleteRecord();
    p.unlock();
  }
  for (std::size_t ahead : {1u, 5u, 128u}) {
    SCOPED_TRACE(ahead);
    r.setReadAhead(ahead);
    for (const char* tag : {"CODE", "AMT"}) EXPECT_EQ(walk(r, tag), walk(p, tag)) << tag;
    // Backwards from the end, with forward skips read ahead in between.
    r.setOrder(std::string_view("CODE"));
    p.setOrder(std::string_view("CODE"));
    r.goBottom();
    p.goBottom();
    for (int step = 0; step < 60 && !p.bof(); ++step) {
      const long n = step % 3 == 0 ? 2 : -3;
      r.skip(n);
      p.skip(n);
      ASSERT_EQ(r.recno(), p.recno()) << "step " << step;
    }
  }
}

TEST(ReadAhead, AnotherUsersChangesBeyondWhatWasReadShowWhereTheyBelong) {
  SharedBank bank(numberedCodes(100));
  auto walker = bank.user();
  auto other = bank.user();
  WorkArea& w = walker->current();
  WorkArea& o = other->current();
  w.setReadAhead(4);
  seekCode(w, "a010");
  w.skip();  // reads a011 and the four after it

  // Another user adds a key far ahead, moves one away and deletes one.
  ASSERT_TRUE(o.append());
  o.fieldPut("CODE", Value("a050x"));
  o.unlock();
  seekCode(o, "a070");
  ASSERT_TRUE(o.rlock());
  o.fieldPut("CODE", Value("zzz"));
  o.unlock();
  seekCode(o, "a080");
  ASSERT_TRUE(o.rlock());
  o.deleteRecord();
  o.unlock();

  std::vector<std::string> seen;
  for (; !w.eof(); w.skip()) seen.push_back(codeOf(w));
  auto has = [&](const std::string& c) { return std::find(seen.begin(), seen.end(), c) != seen.end(); };
  EXPECT_TRUE(has("a050x"));
  EXPECT_FALSE(has("a070"));
  EXPECT_FALSE(has("a080"));
  EXPECT_EQ(seen.back(), "zzz");
  const auto at = std::find(seen.begin(), seen.end(), "a050x");
  ASSERT_NE(at, seen.end());
  EXPECT_EQ(*(at - 1), "a050");
  EXPECT_EQ(*(at + 1), "a051");
}

TEST(ReadAhead, AChangeMadeHereCountsAtTheNextSkip) {
  SharedBank bank(numberedCodes(40));
  auto user = bank.user();
  WorkArea& a = user->current();
  a.setReadAhead(8);
  struct Case {
    const char* what;
    const char* start;    // the walk reads ahead from the key after it
    const char* newCode;  // for that key's record
    const char* next;     // where the next skip lands
  };
  const Case cases[] = {
      {"the current key moved into what was read", "a010", "a0125", "a013"},
      {"the current key moved past what was read", "a015", "a030x", "a031"},
      {"the current key moved back", "a020", "a002x", "a003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seekCode(a, c.start);
    a.skip();
    ASSERT_TRUE(a.rlock());
    a.fieldPut("CODE", Value(c.newCode));
    a.unlock();
    a.skip();
    EXPECT_EQ(codeOf(a), c.next);
  }
}

}  // namespace
