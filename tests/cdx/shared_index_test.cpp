// Two real processes update one shared table and its index at the same time
// (appends, key changes, FOR flips and delete marks, racing for the same
// locks). Afterwards the index agrees with the table record by record, and
// both processes walk every order alike. The processes meet only through
// the pipes to the second one.
#include <gtest/gtest.h>

#include "cdx_test_support.h"
#include "common/child_process.h"
#include "platform/paths.h"
#include "shared_updates.h"
#include "xbase/cdx/record_check.h"

using namespace xbase;
using namespace cdxtest;
using testing_support::ChildProcess;

namespace {

std::string peerPath() {
  const std::string self = platform::programPath();
  return self.substr(0, self.find_last_of("\\/") + 1) + CDX_PEER_NAME;
}

TEST(SharedIndex, TwoProcessesUpdatingAtOnceLeaveASoundIndex) {
  ScratchDir tmp;
  const std::string dir = tmp.path().string() + "/";
  createSharedTable(dir);

  ChildProcess peer(peerPath());
  ASSERT_EQ(peer.ask("open " + dir), "ok");
  EngineSettings s;
  s.defaultDirectory = dir;
  s.deletedHidden = false;
  Engine engine(s);
  ASSERT_EQ(engine.use("t.dbf", "T", Mode::Shared), OpenStatus::Ok);
  WorkArea& a = engine.current();
  a.orderListAdd("t.cdx");

  constexpr int kRounds = 8, kPerRound = 250;
  std::mt19937 rng(2024);
  UpdateCounts mine;
  int theirs = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The peer works through its batch while this process works through its own.
    peer.send("run " + std::to_string(round + 100) + " " + std::to_string(kPerRound));
    for (int i = 0; i < kPerRound; ++i) ASSERT_NO_FATAL_FAILURE(randomUpdate(a, rng, mine));
    const std::string done = peer.readLine();
    ASSERT_EQ(done.rfind("done ", 0), 0u) << done;
    theirs += std::stoi(done.substr(5));
  }
  EXPECT_EQ(a.recordCount(), static_cast<uint32_t>(mine.appended + theirs));

  for (const char* tag : kSharedTags) {
    const std::string here = walkOrder(a, tag);
    EXPECT_EQ(peer.ask(std::string("walk ") + tag), here) << tag;
  }
  ASSERT_EQ(peer.ask("close"), "ok");
  engine.closeAll();
  EXPECT_EQ(peer.finish(), 0);

  const CdxTableVerdict v = cdxCheckTable(tmp.file("t.dbf"), tmp.file("t.cdx"));
  EXPECT_EQ(v.failure, "");
  ASSERT_EQ(v.tags.size(), 3u);
  for (auto& t : v.tags) EXPECT_TRUE(t.ok()) << t.tag << ": " << t.failure;
}

}  // namespace
