#pragma once
// Shared pieces of the table access tests: a fresh directory, a run context
// whose console is captured, GUIDs and a clock the test controls, and a copy
// of the peer-made databank.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/guid.h"
#include "tables/rt.h"
#include "xbase/dbf/table.h"

namespace tables_test {

// The shared temp folder, its path given with the final separator the
// engine's directory settings take.
class TempDir : public testing_support::TempDir {
 public:
  std::string path() const { return dir(); }
};

inline std::filesystem::path fixture(const std::string& relative) {
  return std::filesystem::path(FIXTURES_DIR) / relative;
}

// GUIDs handed out in the order given; random ones once the queue is empty.
class QueuedGuids final : public tables::GuidSource {
 public:
  std::deque<platform::Guid> queue;
  int drawn = 0;
  platform::Guid next() override {
    ++drawn;
    if (queue.empty()) return platform::newGuid();
    platform::Guid g = queue.front();
    queue.pop_front();
    return g;
  }
};

// A fixed date and time; waits are counted, not slept.
class FakeClock final : public tables::Clock {
 public:
  platform::LocalDateTime time{2024, 3, 15, 10, 20, 30, 0};
  std::vector<uint32_t> sleeps;
  platform::LocalDateTime now() override { return time; }
  void sleepMilliseconds(uint32_t ms) override { sleeps.push_back(ms); }
};

// A run context over `dir` as the engine's default directory and
// V9_DBF_PATH, with captured console, queued GUIDs and a fake clock.
struct TestRt {
  explicit TestRt(const std::string& dir) {
    rt.engine.settings().defaultDirectory = dir;
    rt.setVar("V9_DBF_PATH", dir);
    rt.console.captureToString();
    auto g = std::make_unique<QueuedGuids>();
    guids = g.get();
    rt.guids = std::move(g);
    auto c = std::make_unique<FakeClock>();
    clock = c.get();
    rt.clock = std::move(c);
    rt.messageBox = [this](std::string_view text) { messages.emplace_back(text); };
  }
  tables::Rt rt;
  QueuedGuids* guids = nullptr;
  FakeClock* clock = nullptr;
  std::vector<std::string> messages;
};

inline platform::Guid guidOf(std::initializer_list<uint8_t> bytes) {
  platform::Guid g;
  size_t i = 0;
  for (uint8_t b : bytes) g.bytes[i++] = b;
  return g;
}

// The C field text without trailing blanks.
inline std::string trimmed(const xbase::Value& v) {
  std::string s = v.text();
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace tables_test
