#include "ledger/run_journal.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/fault_hook.h"
#include "platform/file_patch.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "xbase/core/error.h"
#include "xbase/dbf/patch_in_place.h"

namespace ledger {

namespace {

constexpr const char* kFirstLine = "ledger-rebuild run journal 1";
// A rename refused because the file is in use (Windows) is tried again this
// many times, at once: the application opens a ledger table only briefly.
constexpr int kRenameAttempts = 50;

uint64_t hashOf(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

const char* stateName(RunJournal::State s) {
  switch (s) {
    case RunJournal::State::Idle: return "idle";
    case RunJournal::State::Running: return "running";
    case RunJournal::State::Swapping: return "swapping";
    case RunJournal::State::Patching: return "patching";
  }
  return "running";
}

bool endsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// "NAME ORIGINAL" after a line's keyword; false when there is no second name.
bool parsePair(const std::string& line, size_t from, RunJournal::Replacement& out) {
  const size_t gap = line.find(' ', from);
  if (gap == std::string::npos) return false;
  out = {line.substr(from, gap - from), line.substr(gap + 1)};
  return true;
}

// A patch target's table: its name without the extension, in lower case;
// and whether it is the table itself (.dbf) or its index (.cdx).
struct PatchTarget {
  std::string table;
  bool isIndex = false;
};
PatchTarget targetOf(const std::string& name) {
  const std::string lower = platform::fs::lower(name);
  if (endsWith(lower, ".dbf")) return {lower.substr(0, lower.size() - 4), false};
  if (endsWith(lower, ".cdx")) return {lower.substr(0, lower.size() - 4), true};
  throw std::invalid_argument("a patch for " + name + ", which is neither a table nor its index");
}

}  // namespace

RunJournal::RunJournal(std::string dir, std::unique_ptr<platform::File> file)
    : dir_(std::move(dir)), file_(std::move(file)) {}

std::unique_ptr<RunJournal> RunJournal::acquire(const std::string& dir, const std::string& path) {
  auto r = platform::File::open(path, platform::OpenMode::OpenOrCreate);
  if (r.status == platform::OpenStatus::SharingViolation) return nullptr;
  if (!r) throw xbase::Error("open", path, r.message.empty() ? "cannot open the rebuild's journal" : r.message);
  std::unique_ptr<RunJournal> j(new RunJournal(dir, std::move(r.file)));
  j->read();
  return j;
}

std::string RunJournal::full(const std::string& name) const {
  if (dir_.empty() || platform::fs::isSeparator(dir_.back())) return dir_ + name;
  return dir_ + platform::fs::kSeparator + name;
}

void RunJournal::read() {
  const uint64_t size = file_->size();
  previous_ = State::Idle;
  previousFiles_.clear();
  if (size == 0) return;  // new: no run ever used it
  std::string text(static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)), '\0');
  text.resize(file_->readAt(0, text.data(), text.size()));
  // Anything unreadable counts as a run that did not finish.
  previous_ = State::Running;
  const size_t check = text.rfind("check ");
  if (check == std::string::npos) return;
  unsigned long long stored = 0;
  if (std::sscanf(text.c_str() + check, "check %llx", &stored) != 1 || stored != hashOf(text.substr(0, check))) return;
  std::istringstream lines(text.substr(0, check));
  std::string line;
  if (!std::getline(lines, line) || line != kFirstLine) return;
  State state = State::Running;
  std::vector<Replacement> files, patches;
  while (std::getline(lines, line)) {
    if (line == "state idle") state = State::Idle;
    else if (line == "state running") state = State::Running;
    else if (line == "state swapping") state = State::Swapping;
    else if (line == "state patching") state = State::Patching;
    else if (line.rfind("file ", 0) == 0 || line.rfind("patch ", 0) == 0) {
      const bool patch = line[0] == 'p';
      Replacement r;
      if (!parsePair(line, patch ? 6 : 5, r)) return;
      (patch ? patches : files).push_back(std::move(r));
    }
  }
  previous_ = state;
  previousFiles_ = std::move(files);
  previousPatches_ = std::move(patches);
}

void RunJournal::write(State state, const std::vector<Replacement>& files, const std::vector<Replacement>& patches) {
  std::string text = std::string(kFirstLine) + "\nstate " + stateName(state) + "\n";
  for (const Replacement& f : files) text += "file " + f.shadow + " " + f.original + "\n";
  for (const Replacement& p : patches) text += "patch " + p.shadow + " " + p.original + "\n";
  char check[40];
  std::snprintf(check, sizeof check, "check %016llx\n", static_cast<unsigned long long>(hashOf(text)));
  text += check;
  file_->writeAt(0, text.data(), text.size());
  file_->truncate(text.size());
  file_->flush();
}

void RunJournal::removeShadows(const std::vector<Replacement>& files) {
  for (const Replacement& f : files)
    if (platform::fs::exists(full(f.shadow))) platform::fs::remove(full(f.shadow));
}

// Each table's files are renamed while its new table file is held open with
// no sharing: the application, which opens the table first, can then never
// find a new table beside an old index or the other way round.
void RunJournal::rename(const std::vector<Replacement>& files) {
  std::vector<const Replacement*> order;
  for (const Replacement& f : files)
    if (endsWith(f.original, ".dbf")) order.push_back(&f);
  for (const Replacement& f : files)
    if (!endsWith(f.original, ".dbf")) order.push_back(&f);
  auto base = [](const std::string& name) { return name.substr(0, name.find_last_of('.')); };
  for (const Replacement* table : order) {
    if (!endsWith(table->original, ".dbf")) break;
    std::unique_ptr<platform::File> hold;
    if (platform::fs::exists(full(table->shadow)))
      hold = platform::File::open(full(table->shadow), platform::OpenMode::Exclusive).file;
    for (const Replacement* f : order) {
      if (f != table && base(f->original) != base(table->original)) continue;
      if (!platform::fs::exists(full(f->shadow))) continue;  // renamed before
      bool done = platform::fs::rename(full(f->shadow), full(f->original));
      // A system that will not rename a file this process holds gets it
      // without the hold, which leaves the application a moment in which it
      // could open this table's new file beside its old index.
      if (!done) hold.reset();
      for (int attempt = 1; attempt < kRenameAttempts && !done; ++attempt)
        done = platform::fs::rename(full(f->shadow), full(f->original));
      if (!done)
        throw xbase::Error("put in place", full(f->original),
                           "the file is in use by another process; the next run puts it in place");
      platform::fault::step("swap");
    }
  }
  // Files of no table of their own.
  for (const Replacement* f : order) {
    if (!platform::fs::exists(full(f->shadow))) continue;
    if (!platform::fs::rename(full(f->shadow), full(f->original)))
      throw xbase::Error("put in place", full(f->original), "cannot rename " + full(f->shadow));
  }
  platform::fs::syncDirectory(dir_.empty() ? std::string(".") : dir_);
}

// Each table's patch goes with its index's, in the order first listed; a
// patch no longer there was put in place before it was removed (every patch
// is put in place before the first is removed).
void RunJournal::putInPlace(const std::vector<Replacement>& patches, bool repairing) {
  struct Group {
    std::string key;
    const Replacement* table = nullptr;
    const Replacement* index = nullptr;
  };
  std::vector<Group> groups;
  for (const Replacement& p : patches) {
    const PatchTarget t = targetOf(p.original);
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.key == t.table; });
    if (g == groups.end()) g = groups.insert(groups.end(), Group{t.table});
    (t.isIndex ? g->index : g->table) = &p;
  }
  auto present = [&](const Replacement* p) -> std::optional<std::string> {
    if (!p || (repairing && !platform::fs::exists(full(p->shadow)))) return std::nullopt;
    return full(p->shadow);
  };
  auto sibling = [&](const Replacement* known, const char* ext) {
    const std::string base = known->original.substr(0, known->original.size() - 4);
    return platform::fs::resolvePath(full(base + ext), false);
  };
  // A repair looks at every patch before it writes: one damaged on disk
  // stops it before any other table changes.
  if (repairing) {
    for (const Replacement& p : patches)
      if (present(&p) && !platform::readPatch(full(p.shadow)))
        throw xbase::Error("repair", full(p.shadow),
                           "the patch an interrupted run left is damaged; remove it and run again, which "
                           "rebuilds the ledger in full");
  }
  for (const Group& g : groups) {
    const std::optional<std::string> tablePatch = present(g.table), indexPatch = present(g.index);
    if (!tablePatch && !indexPatch) continue;
    const std::string tablePath = g.table ? full(g.table->original) : sibling(g.index, ".dbf");
    const std::string indexPath = g.index ? full(g.index->original) : sibling(g.table, ".cdx");
    try {
      // A stop asked for meanwhile waits for the table's step to end. Every
      // patch was checked whole above or written and flushed by this run.
      const platform::interrupt::UncutStep uncut;
      xbase::PatchStep step;
      step.tablePath = tablePath;
      step.indexPath = indexPath;
      step.tablePatch = tablePatch ? &*tablePatch : nullptr;
      step.indexPatch = indexPatch ? &*indexPatch : nullptr;
      step.tableSource = g.table ? g.table->source : nullptr;
      step.indexSource = g.index ? g.index->source : nullptr;
      step.again = repairing;
      step.check = platform::PatchCheck::Framing;
      xbase::putPatchesInPlace(step);
    } catch (const xbase::ForeignWriteError&) {
      // The patches were made from books another program has changed since:
      // none of them may be put in place any more, and the next run removes
      // them and rebuilds in full. Tables put in place before hold complete
      // books of this run.
      std::vector<Replacement> left = repairing ? previousFiles_ : files_;
      left.insert(left.end(), patches.begin(), patches.end());
      write(State::Running, left);
      throw;
    }
  }
}

void RunJournal::repair() {
  if (previous_ == State::Swapping) rename(previousFiles_);
  else if (previous_ == State::Running) removeShadows(previousFiles_);
  else if (previous_ == State::Patching) {
    putInPlace(previousPatches_, true);
    // From here the patches are never put in place again: the application
    // may change the tables once this run lets go of them.
    std::vector<Replacement> left = previousFiles_;
    left.insert(left.end(), previousPatches_.begin(), previousPatches_.end());
    write(State::Running, left);
    removeShadows(left);
  }
}

void RunJournal::begin(std::vector<Replacement> files) {
  files_ = std::move(files);
  removeShadows(files_);
  write(State::Running, files_);
}

void RunJournal::swap() {
  write(State::Swapping, files_);
  platform::fault::step("swap");
  rename(files_);
}

void RunJournal::patching(std::vector<Replacement> patches) {
  for (const Replacement& p : patches) targetOf(p.original);
  patches_ = std::move(patches);
  patchShadows_ = files_;
  // The patch files' names must survive a power cut as long as the
  // journal lists them.
  platform::fs::syncDirectory(dir_.empty() ? std::string(".") : dir_);
  write(State::Patching, files_, patches_);
  platform::fault::step("patch");
}

void RunJournal::putPatchesInPlace() { putInPlace(patches_, false); }

void RunJournal::finish() {
  write(State::Idle, {});
  files_.clear();
}

void RunJournal::removePatches() {
  removeShadows(patches_);
  removeShadows(patchShadows_);
  patches_.clear();
  patchShadows_.clear();
}

}  // namespace ledger
