/*
 * Parses one environment variable into a single armed fault and fires it from the two hooks,
 * afterWrite and step. The setting is read once, on the first hook call, and stays fixed for the
 * process. Both hooks return early unless the armed kind is theirs, and otherwise count matching
 * passes in one shared counter until the requested one is reached.
 */
#include "platform/fault_hook.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace platform::fault {

namespace {

struct Arming {
  enum class Kind { None, AfterWrite, AtStep, StallAtStep, WaitAtStep } kind = Kind::None;
  long long count = 0;
  std::string stepName;
  std::string waitPath;
};

Arming readArming() {
  Arming a;
  const char* text = std::getenv("LEDGER_REBUILD_FAULT");
  if (!text) return a;
  const std::string s(text);
  // Gives 0 for empty text, trailing characters, zero or a negative number, and a count of 0
  // leaves the fault unarmed.
  auto number = [](const std::string& digits) {
    char* end = nullptr;
    const long long n = std::strtoll(digits.c_str(), &end, 10);
    return end && *end == '\0' && n > 0 ? n : 0;
  };
  if (s.rfind("abort-after-write:", 0) == 0) {
    a.count = number(s.substr(18));
    if (a.count > 0) a.kind = Arming::Kind::AfterWrite;
  } else if (s.rfind("abort-at:", 0) == 0 || s.rfind("stall-at:", 0) == 0) {
    // Both prefixes are nine characters long. "abort-at:copy:3" gives step "copy" and count 3;
    // "abort-at:copy:" gives count 0 and arms nothing.
    std::string rest = s.substr(9);
    a.count = 1;
    if (const size_t colon = rest.find(':'); colon != std::string::npos) {
      a.count = number(rest.substr(colon + 1));
      rest.resize(colon);
    }
    a.stepName = rest;
    if (a.count > 0 && !rest.empty()) a.kind = s[0] == 'a' ? Arming::Kind::AtStep : Arming::Kind::StallAtStep;
  } else if (s.rfind("wait-at:", 0) == 0) {
    // The path may hold colons of its own (a drive letter).
    const std::string rest = s.substr(8);
    const size_t colon = rest.find(':');
    if (colon != std::string::npos && colon > 0 && colon + 1 < rest.size()) {
      a.stepName = rest.substr(0, colon);
      a.waitPath = rest.substr(colon + 1);
      a.count = 1;
      a.kind = Arming::Kind::WaitAtStep;
    }
  }
  return a;
}

const Arming& arming() {
  static const Arming a = readArming();
  return a;
}

// One counter serves both hooks because only one kind can be armed. The atomic increment lets
// exactly one pass match the count, even with several threads writing.
std::atomic<long long> seen{0};

bool isLedgerFile(const std::string& path) {
  // Only the last path component is tested, so a directory named "ledger" does not make its files
  // count.
  size_t slash = path.find_last_of("/\\");
  const std::string name = fs::lower(slash == std::string::npos ? path : path.substr(slash + 1));
  return name.find("ledger") != std::string::npos;
}

void waitAt(const Arming& a) {
  constexpr uint32_t kLookMs = 5;
  // 600000 ms / 5 ms = 120000 looks.
  constexpr long long kLooks = 10 * 60 * 1000 / kLookMs;
  // The temporary File closes within this statement, so the marker is not held open during the
  // wait.
  if (!File::open(a.waitPath + ".reached", OpenMode::Create)) killNow();
  std::fputs(("wait-at " + a.stepName + "\n").c_str(), stdout);
  std::fflush(stdout);
  for (long long look = 0; !fs::exists(a.waitPath); ++look) {
    if (look == kLooks) killNow();
    sleepMilliseconds(kLookMs);
  }
}

}  // namespace

void afterWrite(const std::string& path) {
  const Arming& a = arming();
  if (a.kind != Arming::Kind::AfterWrite || !isLedgerFile(path)) return;
  if (seen.fetch_add(1) + 1 == a.count) killNow();
}

void step(std::string_view name) {
  const Arming& a = arming();
  if ((a.kind != Arming::Kind::AtStep && a.kind != Arming::Kind::StallAtStep && a.kind != Arming::Kind::WaitAtStep) ||
      name != a.stepName)
    return;
  if (seen.fetch_add(1) + 1 != a.count) return;
  if (a.kind == Arming::Kind::AtStep) killNow();
  if (a.kind == Arming::Kind::WaitAtStep) {
    waitAt(a);
    return;
  }
  consoleWrite("\r\nstalled at " + a.stepName + "\r\n");
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace platform::fault
