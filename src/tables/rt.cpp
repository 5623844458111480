/*
 * Sets up a run's default services and carries console text to its output. Every line passes
 * through one replaceable sink, chosen at construction, which either converts to UTF-8 or hands
 * the bytes on. Dates come from the replaceable clock, for the engine too.
 */
#include "tables/rt.h"

#include <atomic>
#include <cstdlib>

#include "platform/console.h"
#include "platform/dialog.h"
#include "tables/console_text.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"

namespace tables {

namespace {

// Console texts are 866 bytes. A POSIX terminal in a UTF-8 locale gets them
// as UTF-8; redirected output and Windows consoles get the bytes as they are.
bool convertsToUtf8() {
#ifndef _WIN32
  return platform::stdoutIsTerminal() &&
         utf8Locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
#else
  return false;
#endif
}

Console::Sink defaultSink() {
  if (convertsToUtf8()) return [](std::string_view bytes) { platform::consoleWrite(oemToUtf8(bytes)); };
  return [](std::string_view bytes) { platform::consoleWrite(bytes); };
}

}  // namespace

Console::Console() : sink_(defaultSink()) {}

// Tests the terminal and locale afresh and ignores the current sink, so it describes the default
// output even after setSink or captureToString.
std::string Console::asWritten(std::string_view text) {
  return convertsToUtf8() ? oemToUtf8(text) : std::string(text);
}

void Console::newLine(std::string_view text) {
  // Kept as given, before any conversion by the sink.
  lastLine_.assign(text);
  std::string line;
  line.reserve(text.size() + 2);
  line += "\r\n";
  line += text;
  sink_(line);
}

void Console::write(std::string_view text) {
  if (!text.empty()) sink_(text);
}

void Console::setSink(Sink sink) { sink_ = std::move(sink); }

void Console::captureToString() {
  // The sink holds this object's address, so the console must stay where it is while capturing.
  // Captured bytes are not converted.
  sink_ = [this](std::string_view bytes) { captured_ += bytes; };
}

std::string Console::takeCaptured() {
  std::string out;
  out.swap(captured_);
  return out;
}

platform::LocalDateTime SystemClock::now() { return platform::localNow(); }

void SystemClock::sleepMilliseconds(uint32_t ms) { platform::sleepMilliseconds(ms); }

platform::Guid SystemGuidSource::next() { return platform::newGuid(); }

Rt::Rt() : Rt(xbase::EngineSettings{}) {}

Rt::Rt(xbase::EngineSettings settings)
    : clock(std::make_unique<SystemClock>()),
      guids(std::make_unique<SystemGuidSource>()),
      engine(std::move(settings)),
      messageBox([](std::string_view text) {
        platform::messageBox(text, ANSI("Внимание"));
      }) {
  // Asks through today() at each call, so a clock replaced later is the one the engine sees.
  engine.setClock([this] { return today(); });
}

Rt::~Rt() = default;

size_t Rt::newModuleSlot() {
  // Slot numbers are shared by all contexts in the process, hence the atomic counter; a context's
  // own list may have empty slots.
  static std::atomic<size_t> next{0};
  return next++;
}

xbase::Date Rt::today() const {
  const platform::LocalDateTime t = clock->now();
  return xbase::makeDate(t.year, t.month, t.day);
}

std::string Rt::textVar(std::string_view name) const {
  const xbase::Value* v = engine.memvar(name);
  return v && v->isText() ? v->text() : std::string();
}

}  // namespace tables
