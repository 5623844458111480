#pragma once
// The rebuild's own file in the databank, ini\rebuild.jnl. It is held open
// with no sharing for the whole run, so only one rebuild works on a
// databank at a time; the system lets go of it however the process ends,
// so it never goes stale. It is also the journal through which the next run
// finishes or undoes what an interrupted run left:
//
//   idle      no run is under way; the ledger is as the last run left it
//   running   a run may have changed the ledger: its new files (listed)
//             are incomplete and the next run removes them and rebuilds
//             the ledger in full
//   swapping  every listed new file is complete on disk and replaces its
//             original; the next run finishes the renaming, then rebuilds
//
// The file is text: a first line naming it, the state, one line per new
// file ("file NEW ORIGINAL", names within the databank directory) and a
// check line with a hash of everything above it; a file without a valid
// check line (cut short by a power cut, say) counts as running.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace ledger {

class RunJournal {
 public:
  enum class State { Idle, Running, Swapping };
  struct Replacement {
    std::string shadow;    // the new file's name in the databank directory
    std::string original;  // the name of the file it replaces
  };

  // Opens (creating when missing) `path` in the databank directory `dir`;
  // nullptr when another process holds it.
  static std::unique_ptr<RunJournal> acquire(const std::string& dir, const std::string& path);

  // The state the previous run left.
  State previous() const noexcept { return previous_; }
  // Finishes what the previous run left: the renaming of a swap, or the
  // removal of its new files. Throws xbase::Error when a file cannot be put
  // in place.
  void repair();

  // Before the first write of a run: its new files, none of which exists
  // yet (any leftovers of that name are removed first).
  void begin(std::vector<Replacement> files);
  // Once every new file is complete on disk: records the swap, then renames.
  void swap();
  // The run is over; nothing is left to repair.
  void finish();
  // When the file was last written, by the file system's clock
  // (platform::File::modificationTime).
  int64_t modificationTime() const { return file_->modificationTime(); }

 private:
  RunJournal(std::string dir, std::unique_ptr<platform::File> file);
  void write(State state, const std::vector<Replacement>& files);
  void read();
  void rename(const std::vector<Replacement>& files);
  void removeShadows(const std::vector<Replacement>& files);
  std::string full(const std::string& name) const;

  std::string dir_;
  std::unique_ptr<platform::File> file_;
  State previous_ = State::Idle;
  std::vector<Replacement> previousFiles_;
  std::vector<Replacement> files_;
};

}  // namespace ledger
