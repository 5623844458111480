/*
 * Runs one table engine: it turns file names into paths, opens tables into numbered work areas,
 * finds those areas by alias, and writes out index files before the areas close. Both ways of
 * opening a table go through useWith, which takes the lowest free area, checks the alias and then
 * attaches the table. A pending write-back is shared state that the closing and releasing methods
 * must settle before they touch an area taking part in it. Where several areas are closed
 * together, the first failure is held as an exception_ptr and rethrown once the rest of the work
 * is done.
 */
#include "xbase/engine.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/clock.h"
#include "platform/fs.h"
#include "xbase/cdx/cdx_driver.h"
#include "xbase/cdx/tag.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/error.h"
#include "xbase/core/fast_hash.h"
#include "xbase/dbf/table.h"
#include "xbase/order_source.h"
#include "xbase/write_back.h"

namespace xbase {

namespace {

bool hasDirectoryPart(std::string_view name) {
  // A colon counts as a separator, so "C:cust" has a directory part and bypasses the default
  // directory and the search path.
  return name.find_first_of("\\/:") != std::string_view::npos;
}

std::string_view baseName(std::string_view name) {
  size_t sep = name.find_last_of("\\/:");
  return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

// The result is a view into path, so path must outlive it. Only the last dot is cut:
// "C:\data\a.b.dbf" gives "a.b".
std::string_view stemOfName(std::string_view path) {
  std::string_view base = baseName(path);
  size_t dot = base.find_last_of('.');
  return dot == std::string_view::npos ? base : base.substr(0, dot);
}

// A table name without an extension gets ".dbf".
std::string withTableExtension(const std::string& name) {
  // Only the base name is tested, so a dot in a directory does not count: "old.d\cust" becomes
  // "old.d\cust.dbf", while "cust.bak" stays as it is.
  if (baseName(name).find('.') != std::string_view::npos) return name;
  return name + ".dbf";
}

std::string joinDirectory(std::string_view dir, std::string_view name) {
  std::string path(dir);
  // An empty directory adds no separator, which would turn a relative name into a rooted one.
  // After a colon none is added either: "C:" and "x.dbf" give "C:x.dbf", while "data" gives
  // "data\x.dbf".
  if (!path.empty() && !platform::fs::isSeparator(path.back()) && path.back() != ':') path += '\\';
  path += name;
  return path;
}

platform::OpenMode fileMode(Mode mode) {
  switch (mode) {
    case Mode::Exclusive: return platform::OpenMode::Exclusive;
    case Mode::ReadOnly: return platform::OpenMode::SharedReadOnly;
    case Mode::Shared: break;
  }
  return platform::OpenMode::Shared;
}

}  // namespace

Engine::Engine(EngineSettings settings)
    : settings_(std::move(settings)), indexDriver_(std::make_unique<CdxIndexDriver>()) {}

Engine::~Engine() {
  // An exception leaving a destructor would terminate the program, so closing failures end here.
  try {
    closeAll();
  } catch (...) {
    // Nothing can be reported from here; the files are released anyway.
  }
}

// ---------------------------------------------------------------------------
// Files.

std::string Engine::resolve(const std::string& fileName) const {
  const bool lower = settings_.lowerCaseFileNames;
  if (hasDirectoryPart(fileName)) return platform::fs::resolvePath(fileName, lower);
  std::string first = platform::fs::resolvePath(joinDirectory(settings_.defaultDirectory, fileName), lower);
  if (platform::fs::exists(first)) return first;
  // Entries are cut at ';' or ',' and trimmed of spaces: "a; b ,c" tries "a", "b" and "c". Blank
  // entries are skipped, so "a;;b" does not probe the bare file name in between.
  std::string_view rest = settings_.searchPath;
  while (!rest.empty()) {
    size_t cut = rest.find_first_of(";,");
    std::string_view dir = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    size_t b = dir.find_first_not_of(' ');
    if (b == std::string_view::npos) continue;
    dir = dir.substr(b, dir.find_last_not_of(' ') - b + 1);
    std::string candidate = platform::fs::resolvePath(joinDirectory(dir, fileName), lower);
    if (platform::fs::exists(candidate)) return candidate;
  }
  return first;
}

bool Engine::fileExists(const std::string& fileName) const { return platform::fs::exists(resolve(fileName)); }

// ---------------------------------------------------------------------------
// Work areas.

OpenStatus Engine::use(const std::string& fileName, std::string_view alias, Mode mode) {
  return useWith(fileName, alias, [mode](const std::string& path, platform::OpenStatus* status) {
    return Table::open(path, fileMode(mode), status);
  });
}

OpenStatus Engine::useOverlay(const std::string& fileName, std::string_view alias, const Table::Overlay& overlay) {
  // Capturing the overlay by reference is enough because useWith runs the opener before it
  // returns.
  return useWith(fileName, alias, [&overlay](const std::string& path, platform::OpenStatus* status) {
    return Table::openOverlay(path, overlay, status);
  });
}

OpenStatus Engine::useWith(const std::string& fileName, std::string_view alias, const TableOpener& open) {
  // The area is selected before anything can fail, so it stays current and unused after an alias
  // clash or a refused open.
  WorkArea& wa = select(0);
  // The extension is added before the lookup so that the existence checks along the search path
  // look for the real file name.
  std::string path = resolve(withTableExtension(fileName));
  std::string name = alias.empty() ? upper(std::string(stemOfName(path))) : std::string(alias);
  if (WorkArea* holder = find(name))
    throw Error("open table", path, "alias " + name + " is already in use in work area " +
                                        std::to_string(holder->number()));
  // Starts as Failed so that an opener returning no table without setting a status is not reported
  // as Ok.
  platform::OpenStatus status = platform::OpenStatus::Failed;
  std::unique_ptr<Table> table = open(path, &status);
  if (!table) return status;
  wa.attach(std::move(table), std::move(name));
  return OpenStatus::Ok;
}

void Engine::createTable(const std::string& fileName, const std::vector<FieldSpec>& fields) {
  // A new file goes to the default directory, never along the search path.
  std::string name = withTableExtension(fileName);
  if (!hasDirectoryPart(name)) name = joinDirectory(settings_.defaultDirectory, name);
  std::string path = platform::fs::resolvePath(name, settings_.lowerCaseFileNames);
  std::unique_ptr<Table> table = Table::create(path, fields);
  table->close();
}

WorkArea& Engine::current() { return area(current_); }

WorkArea& Engine::select(int number) {
  if (number < 0) throw Error("select", "", "work area number " + std::to_string(number) + " is not valid");
  if (number == 0) number = freeArea();
  // Creates the area if needed; current_ changes only once that has succeeded.
  area(number);
  current_ = number;
  return *areas_[static_cast<size_t>(number - 1)];
}

WorkArea& Engine::select(std::string_view alias) {
  WorkArea* wa = find(alias);
  if (!wa) throw Error("select", std::string(alias), "alias is not in use");
  current_ = wa->number();
  return *wa;
}

WorkArea& Engine::area(int number) {
  if (number < 1) throw Error("select", "", "work area number " + std::to_string(number) + " is not valid");
  // Lower numbers are filled in too: asking for 5 in a new engine creates areas 1 to 5. The vector
  // holds pointers, so references to existing areas survive its growth.
  auto n = static_cast<size_t>(number);
  while (areas_.size() < n) areas_.push_back(std::make_unique<WorkArea>(*this, static_cast<int>(areas_.size()) + 1));
  return *areas_[n - 1];
}

// Lookups write to the cache although the method is const, so two threads must not search the same
// engine at once.
WorkArea* Engine::find(std::string_view alias) const {
  if (alias.empty()) return nullptr;
  RecentAlias* recent = nullptr;
  // Aliases longer than the 15 bytes of a cache entry are found by the scan alone.
  if (alias.size() <= sizeof(RecentAlias::text)) {
    recent = &recentAliases_[fastHash(alias) % kRecentAliases];
    // Aliases in use are unique, so an area that still holds this alias is
    // the one a scan would find.
    if (recent->len == alias.size() && std::memcmp(recent->text, alias.data(), alias.size()) == 0 &&
        recent->number > 0 && static_cast<size_t>(recent->number) <= areas_.size()) {
      // The entry holds a number, not a pointer, so it may be stale after a close or release; the
      // area's present alias decides, and a mismatch falls through to the scan.
      WorkArea* wa = areas_[static_cast<size_t>(recent->number - 1)].get();
      if (wa->used() && equalsNoCase(wa->alias(), alias)) return wa;
    }
  }
  for (const auto& wa : areas_) {
    if (!wa->used() || !equalsNoCase(wa->alias(), alias)) continue;
    if (recent) {
      std::memcpy(recent->text, alias.data(), alias.size());
      recent->len = static_cast<uint8_t>(alias.size());
      recent->number = wa->number();
    }
    return wa.get();
  }
  return nullptr;
}

// With areas 1 and 3 in use and 2 empty this gives 2; with all three in use it gives 4, which
// area() then creates.
int Engine::freeArea() const {
  for (const auto& wa : areas_)
    if (!wa->used()) return wa->number();
  return static_cast<int>(areas_.size()) + 1;
}

void Engine::close(std::string_view alias) {
  WorkArea* wa = find(alias);
  if (!wa) return;
  // A table whose index files are being written out is closed once they are.
  std::exception_ptr failure = writingBack(wa) ? settleWriteBack() : nullptr;
  // Runs even when the write-back failed, so the area is not left open; the failure is thrown
  // afterwards.
  wa->close();
  if (failure) std::rethrow_exception(failure);
}

void Engine::closeAll() {
  // Settled first, since a helper thread may still be working on index files that belong to the
  // areas closed below.
  std::exception_ptr failure = settleWriteBack();
  for (auto& wa : areas_) {
    try {
      wa->close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  current_ = 1;
  if (failure) std::rethrow_exception(failure);
}

bool Engine::writingBack(const WorkArea* wa) const {
  return writeBack_ && std::find(writeBackAreas_.begin(), writeBackAreas_.end(), wa) != writeBackAreas_.end();
}

// Returns the failure instead of throwing it, so that callers can finish closing first. The
// write-back and its area list are dropped together, and a failure is therefore handed out once.
std::exception_ptr Engine::settleWriteBack() {
  if (!writeBack_) return nullptr;
  std::exception_ptr failure = writeBack_->finish();
  writeBack_.reset();
  writeBackAreas_.clear();
  return failure;
}

void Engine::beginWriteBack(const std::vector<std::string>& aliases) {
  std::vector<OrderBag*> bags;
  std::vector<const WorkArea*> areas;
  for (const std::string& alias : aliases) {
    WorkArea* wa = find(alias);
    if (!wa || writingBack(wa)) continue;
    const std::vector<OrderBag*> files = wa->exclusiveIndexFiles();
    // Tables with no exclusively held index files are left untouched and stay open for normal use.
    if (files.empty()) continue;
    wa->startClosing();
    bags.insert(bags.end(), files.begin(), files.end());
    areas.push_back(wa);
  }
  if (bags.empty()) return;
  // The helper is requested even for a single file, because the caller carries on with other work
  // meanwhile.
  queueWriteBack(std::move(bags), true);
  writeBackAreas_.insert(writeBackAreas_.end(), areas.begin(), areas.end());
}

void Engine::releaseThreadBuffers() { CdxTag::releaseScratch(); }

void Engine::finishWriteBack() {
  if (std::exception_ptr failure = settleWriteBack()) std::rethrow_exception(failure);
}

void Engine::queueWriteBack(std::vector<OrderBag*> bags, bool helper) {
  // Files join a write-back already under way, and `helper` then has no effect: the thread choice
  // was made when it began.
  if (writeBack_) {
    writeBack_->add(bags);
    return;
  }
  writeBack_ = std::make_unique<IndexWriteBack>(std::move(bags));
  if (helper) writeBack_->startHelper();
}

// Works in three passes: gather the index files, write them all out, then close each area.
// Failures are caught per alias, so one bad area does not stop the others.
void Engine::closeAreas(const std::vector<std::string>& aliases) {
  std::exception_ptr failure;
  std::vector<OrderBag*> bags;
  for (const std::string& alias : aliases) {
    WorkArea* wa = find(alias);
    // Areas begun early are passed over here because their files are already queued; the last pass
    // still closes them.
    if (!wa || writingBack(wa)) continue;
    try {
      const std::vector<OrderBag*> files = wa->exclusiveIndexFiles();
      wa->startClosing();
      bags.insert(bags.end(), files.begin(), files.end());
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // The files go out two at a time, joining those begun early.
  if (!bags.empty()) {
    // Counted before the list is moved away. A single file gets no helper thread, as there is
    // nothing to run beside it.
    const bool several = bags.size() > 1;
    queueWriteBack(std::move(bags), several);
  }
  // Runs even when this call queued nothing, since a write-back begun early may be pending.
  // Afterwards close() finds none and goes straight to the area.
  if (std::exception_ptr f = settleWriteBack(); f && !failure) failure = f;
  for (const std::string& alias : aliases) {
    try {
      close(alias);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

std::vector<WorkArea*> Engine::usedAreas() const {
  std::vector<WorkArea*> out;
  for (const auto& wa : areas_)
    if (wa->used()) out.push_back(wa.get());
  return out;
}

std::unique_ptr<WorkArea> Engine::release(std::string_view alias) {
  WorkArea* wa = find(alias);
  if (!wa) throw Error("release", std::string(alias), "alias is not in use");
  // The area may move to another thread, so its files must be finished first. On failure this
  // throws before the area leaves its slot.
  if (writingBack(wa))
    if (std::exception_ptr failure = settleWriteBack()) std::rethrow_exception(failure);
  const int number = wa->number();
  std::unique_ptr<WorkArea> out = std::move(areas_[static_cast<size_t>(number - 1)]);
  // An empty area takes the slot because the other methods dereference every entry without a null
  // check.
  areas_[static_cast<size_t>(number - 1)] = std::make_unique<WorkArea>(*this, number);
  return out;
}

WorkArea& Engine::adopt(std::unique_ptr<WorkArea> area) {
  const int number = area->number();
  // `this->` is needed because the parameter hides the method. The call also creates the numbered
  // slot if this engine has not reached it yet.
  WorkArea& slot = this->area(number);
  if (slot.used())
    throw Error("adopt", area->alias(), "work area " + std::to_string(number) + " is in use by " + slot.alias());
  // The area still points at the engine it came from and must refer to this one from now on.
  area->engine_ = this;
  areas_[static_cast<size_t>(number - 1)] = std::move(area);
  return *areas_[static_cast<size_t>(number - 1)];
}

// ---------------------------------------------------------------------------
// Public run settings.

void Engine::setMemvar(std::string_view name, Value v) { memvars_[upper(name)] = std::move(v); }

// The pointer stays valid while other names are added, as map nodes do not move, but not once this
// name is released or the settings are cleared.
const Value* Engine::memvar(std::string_view name) const {
  auto it = memvars_.find(upper(name));
  return it == memvars_.end() ? nullptr : &it->second;
}

void Engine::releaseMemvar(std::string_view name) { memvars_.erase(upper(name)); }

void Engine::clearMemvars() { memvars_.clear(); }

// ---------------------------------------------------------------------------
// Services.

Date Engine::today() const {
  // An installed clock replaces the system date entirely.
  if (clock_) return clock_();
  platform::LocalDateTime now = platform::localNow();
  return makeDate(now.year, now.month, now.day);
}

void Engine::setIndexDriver(std::unique_ptr<IndexDriver> driver) { indexDriver_ = std::move(driver); }

}  // namespace xbase
