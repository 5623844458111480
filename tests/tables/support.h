#pragma once
// Shared pieces of the table access tests: a fresh directory, a run context
// whose console is captured, GUIDs and a clock the test controls, and a copy
// of the peer-made databank.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "tables/rt.h"
#include "xbase/dbf/table.h"

namespace tables_test {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("tables_test_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory with its final separator.
  std::string path() const { return path_.string() + "/"; }
  std::string file(const std::string& relative) const { return (path_ / relative).string(); }
  void write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative, std::ios::binary) << bytes;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Copies every file of a fixture folder (and its sub-folders) here.
  void copyFrom(const std::filesystem::path& from) const {
    std::filesystem::copy(from, path_, std::filesystem::copy_options::recursive);
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }

 private:
  std::filesystem::path path_;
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
