#pragma once
// Puts the patches of one table and its index in place while the accounting
// application keeps using them, in one short step under its own locks:
//  1. the table and the index are opened shared, once each;
//  2. the table lock (lock scheme 3, production index attached) is taken,
//     retried for a few seconds while a record lock of another process is
//     in the way; then the append lock, which also guards the header; then
//     the index's write lock, waiting;
//  3. the table's ranges are written with the block of its header last, the
//     file is grown before the header and cut after it, so the header never
//     counts a record the file lacks; then the index the same way, where
//     bytes 4..11 of its header get the patch's free-list head and the
//     version read from the file under the lock plus one, so that the
//     application's readers drop the pages they cached;
//  4. both files are flushed to disk, the locks released (index first) and
//     the files closed.
// Putting the same patches in place again gives the same files, so a step
// cut short is finished by doing it again. The index's version becomes the
// one the patch started from plus one, however often that is done.
//
// Before writing, under the locks, the step makes sure nobody else wrote
// either file since the patch's writer began: the file's size, the index's
// version and the bytes of every piece the patch replaces must be what the
// patch says they were (platform::PatchBase and the piece checksums). A
// piece that already holds the patch's own bytes is fine too; and, when the
// step is done `again` (after one cut short), so are a version one on and a
// size on the way from the old to the new.
//
// A fill patch (platform::writeFillPatch, for a table filled from empty)
// brings no bytes of its own: the step copies them from the file the run
// computed them in, in the same order, once it found the file exactly as
// it was. Done again, it keeps a table and index that both hold their new
// bytes whole, and otherwise writes their old bytes back, each piece being
// found old or new.
#include <functional>
#include <string>

#include "platform/file_patch.h"
#include "xbase/core/error.h"

namespace xbase {

// Either patch may be absent (nullptr). Throws xbase::Error naming the file
// when a file cannot be opened shared, a patch is missing or damaged, or
// the table stays locked by another process; nothing is written then.
// Throws ForeignWriteError, writing nothing, when another process wrote
// either file.
struct PatchStep {
  std::string tablePath, indexPath;
  const std::string* tablePatch = nullptr;
  const std::string* indexPatch = nullptr;
  // For a fill patch (platform::writeFillPatch), the file that holds its
  // new bytes: the run's computed table or index. Done `again`, a fill
  // patch needs none: a table and index both complete are kept, otherwise
  // both are put back as they were.
  const platform::File* tableSource = nullptr;
  const platform::File* indexSource = nullptr;
  bool again = false;
  // How much of the patches is checked before (Framing for ones the
  // caller has just written or checked whole).
  platform::PatchCheck check = platform::PatchCheck::Whole;
  // Called once the locks are held, before the check (tests look at the
  // files from another process meanwhile).
  std::function<void()> whileLocked;
};
void putPatchesInPlace(const PatchStep& step);
void putPatchesInPlace(const std::string& tablePath, const std::string* tablePatch, const std::string& indexPath,
                       const std::string* indexPatch, bool again = false,
                       const std::function<void()>& whileLocked = {});

// Another process changed the table or its index since the patches were
// begun; the error names the table.
class ForeignWriteError : public Error {
 public:
  explicit ForeignWriteError(const std::string& tablePath);
};

}  // namespace xbase
