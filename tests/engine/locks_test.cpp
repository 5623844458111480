// Record and table locks of shared work areas: the area's lock list, the
// append protocol, and re-reading a record when its lock is taken. Two
// engines in one process act as two users (each open is its own file
// description, so their locks conflict); one test uses a second process.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine_fixture.h"
#include "xbase/core/error.h"

namespace engine_test {
namespace {

using xbase::Mode;
using xbase::OpenStatus;
using xbase::Value;

class LocksTest : public EngineTest {
 protected:
  void SetUp() override {
    makePeople({"A", "B", "C"}, Mode::Shared);
    other.settings().defaultDirectory = dir.path();
    ASSERT_EQ(other.use("people", "P", Mode::Shared), OpenStatus::Ok);
  }
  xbase::WorkArea& mine() { return *engine.find("people"); }
  xbase::WorkArea& theirs() { return other.current(); }

  xbase::Engine other;
};

TEST_F(LocksTest, RlockReleasesTheAreasOtherLocks) {
  xbase::WorkArea& wa = mine();
  ASSERT_TRUE(wa.rlock(1));
  ASSERT_TRUE(wa.rlock(2));  // an explicit recno adds to the list
  EXPECT_EQ(wa.lockedRecords(), (std::vector<uint32_t>{1, 2}));
  EXPECT_FALSE(theirs().rlock(2));

  wa.goTo(3);
  ASSERT_TRUE(wa.rlock());
  EXPECT_EQ(wa.lockedRecords(), std::vector<uint32_t>{3});
  theirs().goTo(1);
  EXPECT_TRUE(theirs().rlock());  // released by the other rlock
  wa.goTo(1);
  EXPECT_FALSE(wa.rlock());
  EXPECT_TRUE(wa.lockedRecords().empty());  // the failed attempt still released 3

  EXPECT_FALSE(wa.flock());  // their record lock blocks the table lock
  theirs().unlock();
  EXPECT_TRUE(wa.flock());
  EXPECT_TRUE(wa.tableLocked());
  theirs().goTo(2);
  EXPECT_FALSE(theirs().rlock());
  wa.unlock();
  EXPECT_FALSE(wa.tableLocked());
  EXPECT_TRUE(theirs().rlock());
}

TEST_F(LocksTest, AppendKeepsTheNewRecordLockedAndReleasesTheOthers) {
  xbase::WorkArea& wa = mine();
  ASSERT_TRUE(wa.rlock(1));
  ASSERT_TRUE(wa.append());
  EXPECT_EQ(wa.recno(), 4u);
  EXPECT_EQ(wa.lockedRecords(), std::vector<uint32_t>{4});
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "");
  wa.fieldPut("NAME", Value("New"));

  EXPECT_EQ(theirs().recordCount(), 4u);  // the header and the record are out at once
  theirs().goTo(4);
  EXPECT_FALSE(theirs().rlock());
  theirs().goTo(1);
  EXPECT_TRUE(theirs().rlock());

  wa.unlock();
  theirs().goTo(4);
  EXPECT_EQ(trimmed(theirs().fieldGet("NAME")), "New");

  // Their append while our table lock stands cannot take the new record's lock.
  ASSERT_TRUE(theirs().rlock());
  theirs().unlock();
  ASSERT_TRUE(wa.flock());
  EXPECT_FALSE(theirs().append());
  wa.unlock();
}

TEST_F(LocksTest, RowsAppendedByOthersShowWhereverTheWalkReachesThem) {
  EXPECT_EQ(walk(theirs()).size(), 3u);
  theirs().goTo(3);
  ASSERT_TRUE(mine().append());
  mine().fieldPut("NAME", Value("D"));
  mine().unlock();
  theirs().skip();
  EXPECT_EQ(trimmed(theirs().fieldGet("NAME")), "D");
  ASSERT_TRUE(mine().append());
  mine().unlock();
  theirs().goBottom();
  EXPECT_EQ(theirs().recno(), 5u);
  theirs().skip();
  EXPECT_EQ(theirs().recno(), 6u);  // the end lies past the new rows
  EXPECT_TRUE(theirs().eof());
}

TEST_F(LocksTest, TakingALockReReadsTheRecord) {
  xbase::WorkArea& wa = mine();
  wa.goTo(2);
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "B");

  theirs().goTo(2);
  ASSERT_TRUE(theirs().rlock());
  theirs().fieldPut("NAME", Value("Theirs"));
  theirs().unlock();

  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "B");  // our buffer is from before
  ASSERT_TRUE(wa.rlock());
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "Theirs");
  wa.fieldPut("AMOUNT", Value(50));
  wa.unlock();

  theirs().goTo(2);  // a shared goto re-reads
  EXPECT_EQ(trimmed(theirs().fieldGet("NAME")), "Theirs");
  EXPECT_EQ(theirs().fieldGet("AMOUNT").number(), 50.0);
}

TEST_F(LocksTest, ExclusiveTablesTakeNoLocks) {
  engine.closeAll();
  other.closeAll();
  ASSERT_EQ(engine.use("people", "", Mode::Exclusive), OpenStatus::Ok);
  xbase::WorkArea& wa = engine.current();
  wa.goTo(1);
  EXPECT_TRUE(wa.rlock());
  EXPECT_TRUE(wa.flock());
  EXPECT_TRUE(wa.append());
  EXPECT_TRUE(wa.lockedRecords().empty());
  wa.fieldPut("NAME", Value("D"));  // no lock needed
  EXPECT_EQ(walk(wa).back(), "D");
}

#ifndef _WIN32
// Lines over pipes between this process and a forked one.
struct Pipe {
  int fd[2];
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    close(fd[0]);
    close(fd[1]);
  }
  void say(char c) const { EXPECT_EQ(write(fd[1], &c, 1), 1); }
  char hear() const {
    char c = 0;
    return read(fd[0], &c, 1) == 1 ? c : '\0';
  }
};
#endif

TEST_F(LocksTest, AnotherProcessChangesARecordBetweenOurLocks) {
#ifdef _WIN32
  GTEST_SKIP() << "the second process is a fork() of this one, which Windows does not have";
#else
  other.closeAll();
  Pipe toChild, toParent;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 1;
    try {
      xbase::Engine child;
      child.settings().defaultDirectory = dir.path();
      if (child.use("people", "", Mode::Shared) == OpenStatus::Ok) {
        xbase::WorkArea& wa = child.current();
        wa.goTo(3);
        if (wa.rlock()) {
          toParent.say('L');
          toChild.hear();
          wa.fieldPut("NAME", Value("Child"));
          wa.unlock();
          code = 0;
        }
      }
    } catch (...) {
    }
    toParent.say('D');
    _exit(code);
  }
  ASSERT_EQ(toParent.hear(), 'L');
  xbase::WorkArea& wa = mine();
  wa.goTo(3);
  EXPECT_FALSE(wa.rlock());
  toChild.say('G');
  ASSERT_EQ(toParent.hear(), 'D');
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(wa.rlock());
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "Child");
#endif
}

}  // namespace
}  // namespace engine_test
