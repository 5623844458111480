#pragma once
// The run context: the table engine with its work areas, engine settings and
// public run settings, the console, the clock and the GUID source, and the
// state objects of the modules that keep state. Every routine takes it as
// its first parameter; a test builds a fresh one per case and may replace
// the console sink, the clock, the GUID source and the message box.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/guid.h"
#include "xbase/core/value.h"
#include "xbase/engine.h"

namespace tables {

// Console output. By default the bytes go unchanged to standard output;
// captureToString() collects them instead, for tests.
class Console {
 public:
  using Sink = std::function<void(std::string_view)>;

  Console();

  // CR LF, then the text: every line is started by the break before it.
  void newLine(std::string_view text = {});
  // The text appended to the current line.
  void write(std::string_view text);
  // The text the last newLine started with: what the run was doing.
  const std::string& lastLine() const noexcept { return lastLine_; }
  // The bytes the console writes to standard output for `text`.
  static std::string asWritten(std::string_view text);

  void setSink(Sink sink);
  void captureToString();
  const std::string& captured() const noexcept { return captured_; }
  std::string takeCaptured();

 private:
  Sink sink_;
  std::string captured_;
  std::string lastLine_;
};

// Wall-clock time and the waits of retry loops.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual platform::LocalDateTime now() = 0;
  virtual void sleepMilliseconds(uint32_t ms) = 0;
};

class SystemClock final : public Clock {
 public:
  platform::LocalDateTime now() override;
  void sleepMilliseconds(uint32_t ms) override;
};

class GuidSource {
 public:
  virtual ~GuidSource() = default;
  virtual platform::Guid next() = 0;
  // Whether several threads may call next() at once.
  virtual bool threadSafe() const { return false; }
};

class SystemGuidSource final : public GuidSource {
 public:
  platform::Guid next() override;
  bool threadSafe() const override { return true; }
};

struct Rt {
  Rt();
  explicit Rt(xbase::EngineSettings settings);
  ~Rt();
  Rt(const Rt&) = delete;
  Rt& operator=(const Rt&) = delete;

  // The services come first so that they outlive the engine, which may
  // still ask the clock while it closes its work areas.
  std::unique_ptr<Clock> clock;        // never null
  std::unique_ptr<GuidSource> guids;   // never null
  Console console;
  xbase::Engine engine;
  // A modal message box with OK and the exclamation icon; `text` is in the
  // Windows code page (1251). Defaults to the platform's message box.
  std::function<void(std::string_view text)> messageBox;

  // Today's date by the clock.
  xbase::Date today() const;

  // Public run settings (names without case). `var` is nullptr when absent;
  // `textVar` is "" when absent or not text.
  const xbase::Value* var(std::string_view name) const { return engine.memvar(name); }
  void setVar(std::string_view name, xbase::Value v) { engine.setMemvar(name, std::move(v)); }
  std::string textVar(std::string_view name) const;

  // The state object of a module, created on first use and kept for the
  // life of this context.
  template <class T>
  T& module() {
    // Routines ask for their module's state on every call: a slot number
    // fixed per type makes that an index instead of a hash lookup.
    static const size_t id = newModuleSlot();
    if (id >= modules_.size()) modules_.resize(id + 1);
    auto& slot = modules_[id];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  static size_t newModuleSlot();
  // Declared after the engine, so module state goes first at destruction.
  std::vector<std::shared_ptr<void>> modules_;
};

}  // namespace tables
