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
//   patching  every listed patch is complete on disk and is being put in
//             place; the next run puts them all in place again, removes
//             them and the listed new files, then rebuilds
//
// The file is text: a first line naming it, the state, one line per new
// file ("file NEW ORIGINAL", names within the databank directory), one per
// patch ("patch PATCHFILE TARGET") and a check line with a hash of
// everything above it; a file without a valid check line (cut short by a
// power cut, say) counts as running.
//
// A run that changes the ledger through patches (platform/file_patch.h):
//   begin(every new file and patch file it may make)
//   ... writes the patches, each flushed ...
//   patching(the patches)
//   putPatchesInPlace()   (or xbase::putPatchesInPlace for each table)
//   finish()
//   removePatches()       once nothing more depends on the journal's time
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace ledger {

class RunJournal {
 public:
  enum class State { Idle, Running, Swapping, Patching };
  struct Replacement {
    std::string shadow;    // the new file's name in the databank directory
    std::string original;  // the name of the file it replaces
    // For a fill patch (platform::writeFillPatch) in the run that wrote it:
    // the file holding its new bytes. Not part of the journal: a repair
    // has none, and puts a table it cannot keep back as it was.
    const platform::File* source = nullptr;
  };

  // Opens (creating when missing) `path` in the databank directory `dir`;
  // nullptr when another process holds it.
  static std::unique_ptr<RunJournal> acquire(const std::string& dir, const std::string& path);

  // The state the previous run left.
  State previous() const noexcept { return previous_; }
  // Finishes what the previous run left: the renaming of a swap, the
  // patches put in place again (then removed, and the journal says
  // running, so they are never put in place a second time), or the removal
  // of its new files. Throws xbase::Error when a file cannot be put in
  // place.
  void repair();

  // Before the first write of a run: its new files, none of which exists
  // yet (any leftovers of that name are removed first).
  void begin(std::vector<Replacement> files);
  // Once every new file is complete on disk: records the swap, then renames.
  void swap();
  // Once every patch is complete on disk, before the first is put in
  // place: records them ({patch file, target}, names in the databank
  // directory; targets are tables, .dbf, or their indexes, .cdx). The new
  // files begin() listed stay listed, to be removed.
  void patching(std::vector<Replacement> patches);
  // Puts the patches patching() recorded in place, table by table (the
  // table's patch with its index's, matched by name).
  void putPatchesInPlace();
  // The run is over; nothing is left to repair.
  void finish();
  // After finish(): removes the patch files patching() recorded and the
  // new files listed with them. Kept apart from finish() because the run
  // takes the file system's time from the journal's write just after it.
  void removePatches();
  // When the file was last written, by the file system's clock
  // (platform::File::modificationTime).
  int64_t modificationTime() const { return file_->modificationTime(); }

 private:
  RunJournal(std::string dir, std::unique_ptr<platform::File> file);
  void write(State state, const std::vector<Replacement>& files, const std::vector<Replacement>& patches = {});
  void read();
  void rename(const std::vector<Replacement>& files);
  void removeShadows(const std::vector<Replacement>& files);
  void putInPlace(const std::vector<Replacement>& patches, bool repairing);
  std::string full(const std::string& name) const;

  std::string dir_;
  std::unique_ptr<platform::File> file_;
  State previous_ = State::Idle;
  std::vector<Replacement> previousFiles_;
  std::vector<Replacement> previousPatches_;
  std::vector<Replacement> files_;
  std::vector<Replacement> patches_;
  std::vector<Replacement> patchShadows_;  // the new files listed with the patches
};

}  // namespace ledger
