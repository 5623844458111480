// A write that leaves every byte a tag's key and FOR condition read as it
// was needs no new key: the key maker tells such writes apart, and must
// never take a write that changes the key or the FOR answer for one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../expr/memory_env.h"
#include "xbase/cdx/key_maker.h"
#include "xbase/core/date.h"

using xbase::CdxKeyMaker;

namespace {

struct WriteCase {
  const char* what;
  std::function<void(MemoryEnv&)> write;
  bool same;
};

TEST(KeyMaker, SameInputsOnlyWhenEveryByteReadAgrees) {
  MemoryEnv env("ID C4 NAME C10 DATE D8 AMOUNT N12.2 FLAG L1 NOTE C6");
  CdxKeyMaker maker("UPPER(NAME)+DTOS(DATE)", "FLAG .AND. !DELETED()", env);
  const WriteCase cases[] = {
      {"nothing", [](MemoryEnv&) {}, true},
      {"an amount", [](MemoryEnv& e) { e.set("AMOUNT", 12.5); }, true},
      {"the identifier", [](MemoryEnv& e) { e.set("ID", "ZZZZ"); }, true},
      {"a field after the key's", [](MemoryEnv& e) { e.set("NOTE", "x"); }, true},
      {"the name", [](MemoryEnv& e) { e.set("NAME", "Beta"); }, false},
      {"the name's case only", [](MemoryEnv& e) { e.set("NAME", "ALPHA"); }, false},
      {"the date", [](MemoryEnv& e) { e.set("DATE", xbase::makeDate(2026, 1, 2)); }, false},
      {"the FOR field", [](MemoryEnv& e) { e.set("FLAG", false); }, false},
      {"the delete mark", [](MemoryEnv& e) { e.setDeleted(true); }, false},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    env.clear();
    env.set("ID", "A001");
    env.set("NAME", "Alpha");
    env.set("DATE", xbase::makeDate(2026, 1, 1));
    env.set("FLAG", true);
    const std::vector<uint8_t> before = env.record();
    c.write(env);
    EXPECT_EQ(maker.sameInputs(before.data(), env.record().data()), c.same);
  }
}

// Deleting or recalling a record keeps its key unless the key or the FOR
// condition reads the mark itself, or reads beyond the record.
TEST(KeyMaker, OnlyTheDeleteMarkDiffersWhenNothingReadChanges) {
  MemoryEnv env("NAME C10 AMOUNT N12.2");
  env.setMemvar("SUFFIX", xbase::Value(std::string("S")));
  struct MarkCase {
    const char* key;
    const char* forCondition;
    bool onlyMark;
  };
  const MarkCase cases[] = {
      {"UPPER(NAME)", "", true},
      {"UPPER(NAME)", "AMOUNT > 0", true},
      {"UPPER(NAME)", "!DELETED()", false},
      {"IIF(DELETED(), \"D\", \"L\") + NAME", "", false},
      {"NAME+SUFFIX", "", false},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " FOR " + c.forCondition);
    CdxKeyMaker maker(c.key, c.forCondition, env);
    env.clear();
    env.set("NAME", "Alpha");
    const std::vector<uint8_t> live = env.record();
    EXPECT_FALSE(maker.onlyMarkDiffers(live.data(), live.data()));
    env.setDeleted(true);
    EXPECT_EQ(maker.onlyMarkDiffers(live.data(), env.record().data()), c.onlyMark);
    EXPECT_EQ(maker.onlyMarkDiffers(env.record().data(), live.data()), c.onlyMark);
    env.set("NAME", "Beta");
    EXPECT_FALSE(maker.onlyMarkDiffers(live.data(), env.record().data()));
  }
}

TEST(KeyMaker, AKeyReadingBeyondTheRecordIsAlwaysMadeAgain) {
  MemoryEnv other("CODE C4", "other.dbf");
  MemoryEnv env("NAME C10 AMOUNT N12.2");
  env.addOther("OTHER", &other);
  env.setMemvar("SUFFIX", xbase::Value(std::string("S")));
  for (const char* key : {"NAME+OTHER->CODE", "NAME+SUFFIX", "NAME+M->SUFFIX"}) {
    SCOPED_TRACE(key);
    CdxKeyMaker maker(key, "", env);
    EXPECT_FALSE(maker.sameInputs(env.record().data(), env.record().data()));
  }
  // The own table named through FIELD-> is still the record.
  CdxKeyMaker own("FIELD->NAME", "", env);
  EXPECT_TRUE(own.sameInputs(env.record().data(), env.record().data()));
}

}  // namespace
