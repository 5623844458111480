#include "platform/fault_hook.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/fs.h"

namespace platform::fault {

namespace {

struct Arming {
  enum class Kind { None, AfterWrite, AtStep, StallAtStep } kind = Kind::None;
  long long count = 0;
  std::string stepName;
};

Arming readArming() {
  Arming a;
  const char* text = std::getenv("LEDGER_REBUILD_FAULT");
  if (!text) return a;
  const std::string s(text);
  auto number = [](const std::string& digits) {
    char* end = nullptr;
    const long long n = std::strtoll(digits.c_str(), &end, 10);
    return end && *end == '\0' && n > 0 ? n : 0;
  };
  if (s.rfind("abort-after-write:", 0) == 0) {
    a.count = number(s.substr(18));
    if (a.count > 0) a.kind = Arming::Kind::AfterWrite;
  } else if (s.rfind("abort-at:", 0) == 0 || s.rfind("stall-at:", 0) == 0) {
    std::string rest = s.substr(9);
    a.count = 1;
    if (const size_t colon = rest.find(':'); colon != std::string::npos) {
      a.count = number(rest.substr(colon + 1));
      rest.resize(colon);
    }
    a.stepName = rest;
    if (a.count > 0 && !rest.empty()) a.kind = s[0] == 'a' ? Arming::Kind::AtStep : Arming::Kind::StallAtStep;
  }
  return a;
}

const Arming& arming() {
  static const Arming a = readArming();
  return a;
}

std::atomic<long long> seen{0};

bool isLedgerFile(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  const std::string name = fs::lower(slash == std::string::npos ? path : path.substr(slash + 1));
  return name.find("ledger") != std::string::npos;
}

}  // namespace

void afterWrite(const std::string& path) {
  const Arming& a = arming();
  if (a.kind != Arming::Kind::AfterWrite || !isLedgerFile(path)) return;
  if (seen.fetch_add(1) + 1 == a.count) killNow();
}

void step(std::string_view name) {
  const Arming& a = arming();
  if ((a.kind != Arming::Kind::AtStep && a.kind != Arming::Kind::StallAtStep) || name != a.stepName) return;
  if (seen.fetch_add(1) + 1 != a.count) return;
  if (a.kind == Arming::Kind::AtStep) killNow();
  consoleWrite("\r\nstalled at " + a.stepName + "\r\n");
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace platform::fault
