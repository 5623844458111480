// Keeping the ledger usable whatever becomes of a run. Before the first
// write, the journal lists the new files the run will make; then:
//  - held exclusively for a full rebuild, every ledger table and index file
//    is written copy-on-write into a new file, and the originals stay as
//    they were until the new files, complete on disk, replace them;
//  - held exclusively for an incremental rebuild, the index files are
//    written so, and the tables in place: rows are appended past the count
//    in the header, which moves only once they are on disk;
//  - shared, everything is written in place under the application's own
//    protocol, as the application itself writes.
// Every file is flushed to disk before the run counts as finished.
#include "ledger/FMain.h"
#include "ledger/ledger_support.h"
#include "ledger/rebuild_run.h"
#include "platform/file_patch.h"
#include "platform/fs.h"
#include "tables/util.h"
#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/record_check.h"
#include "xbase/core/error.h"
#include "xbase/dbf/table.h"

namespace ledger::detail {

namespace {

constexpr const char* kShadowPrefix = "~rb_";

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A run killed while it wrote a shared ledger may have left a row whose
// keys had not reached the index yet, and the erasure finds rows only
// through the indexes. Before a shared run repairs, each ledger index is
// checked against its table; one that is not complete is built again from
// its table, which needs the table exclusively for that moment.
void rebuildIncompleteIndexes(Rt& rt) {
  LedgerState& st = state(rt);
  std::vector<std::string> incomplete;
  std::vector<RunJournal::Replacement> files;
  for (const std::string& alias : st.ledgerTables) {
    WorkArea& a = use(rt, alias);
    const std::string table = a.table().path();
    // The common case needs no exclusive use: rows appended whose keys never
    // reached the index get them now, under the shared protocol.
    try {
      a.addMissingKeys();
    } catch (const xbase::Error&) {
      // A damaged tree: the check below finds it and the index is rebuilt.
    }
    bool sound = true;
    for (const std::string& index : a.indexFiles()) sound = sound && xbase::cdxCheckTable(table, index).ok();
    if (sound) continue;
    incomplete.push_back(alias);
    for (const std::string& index : a.indexFiles()) files.push_back({fileNameOf(shadowPath(index)), fileNameOf(index)});
  }
  if (incomplete.empty()) return;
  st.journal->begin(files);
  std::vector<std::string> paths;
  for (const std::string& alias : incomplete) {
    const std::string table = use(rt, alias).table().path();
    paths.push_back(table);
    rt.engine.close(alias);
    if (!tables::NETUSEEXC(rt, alias, table))
      throw xbase::Error("repair", table,
                         "its index lacks rows after an interrupted run and another program has the table open; "
                         "close it there and run again");
    WorkArea& a = use(rt, alias);
    a.divertIndexWrites(shadowPath);
    a.reindex();
    rt.engine.close(alias);
  }
  st.journal->swap();
  for (size_t i = 0; i < incomplete.size(); ++i) {
    if (!tables::NETUSE(rt, incomplete[i], paths[i]))
      throw xbase::Error("open for the rebuild", paths[i], "the ledger table is refused even for shared use");
    WorkArea& a = use(rt, incomplete[i]);
    if (a.orderNumber("Schet") > 0) a.setOrder(std::string_view("Schet"));
  }
}

}  // namespace

std::string fileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string patchPath(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = platform::patchNameFor(fileNameOf(path));
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

std::string shadowPath(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? kShadowPrefix + path
                                    : path.substr(0, slash + 1) + kShadowPrefix + path.substr(slash + 1);
}

void openOverlay(Rt& rt, const std::string& alias, bool exclusive, bool inMemory) {
  using platform::OpenMode;
  for (const OpenMode mode : {OpenMode::Exclusive, OpenMode::SharedReadOnly}) {
    if (mode == OpenMode::Exclusive && !exclusive) continue;
    xbase::Table::Overlay overlay{mode, {}};
    if (!inMemory) overlay.shadowFor = shadowPath;
    if (tables::NETUSEOVERLAY(rt, alias, alias, overlay)) {
      WorkArea& a = rt.engine.current();
      if (a.orderNumber("Schet") > 0) a.setOrder(std::string_view("Schet"));
      return;
    }
  }
  throw xbase::Error("open for the rebuild", rt.engine.resolve(alias + ".dbf"),
                     "the ledger table is missing or refused even for shared use");
}

// What the overlay's files started from: their sizes, and each index's
// version, which every writer of the application moves on.
void noteOverlayBases(Rt& rt, const std::string& alias) {
  LedgerState& st = state(rt);
  for (const platform::File* f : use(rt, alias).files()) {
    platform::PatchBase base{f->originalSize(), std::nullopt};
    if (platform::fs::lower(f->path()).ends_with(".cdx")) {
      uint8_t v[4] = {};
      if (f->readOriginalAt(platform::kCounterAt, v, sizeof v) == sizeof v) base.counter = xbase::getBe32(v);
    }
    st.ledgerFileBases[f->path()] = base;
  }
}

void protectLedger(Rt& rt, const RebuildRun& run) {
  AreaGuard guard(rt);
  LedgerState& st = state(rt);
  const std::string dir = databankDirectory(rt);
  // A full rebuild of a ledger held exclusively writes new files and puts
  // them in place by rename. Every other run computes on private overlays,
  // as fast as on a ledger held exclusively, while others go on reading the
  // ledger as it was; only the changes reach the files, at the end.
  const bool overlays = !(st.ledgerExclusive && run.full);
  if (st.recovering && !st.ledgerExclusive) {
    rebuildIncompleteIndexes(rt);
    sweepHalfWrittenRows(rt);
  }
  std::vector<RunJournal::Replacement> files;
  for (const std::string& alias : st.ledgerTables) {
    WorkArea& a = use(rt, alias);
    std::vector<std::string> paths{a.table().path()};
    for (const std::string& bag : a.indexFiles()) paths.push_back(bag);
    for (const std::string& path : paths) {
      if (directoryOf(path) != dir)
        throw xbase::Error("rebuild", path, "the ledger table lies outside the databank directory " + dir);
      files.push_back({fileNameOf(shadowPath(path)), fileNameOf(path)});
      if (overlays) files.push_back({fileNameOf(patchPath(path)), fileNameOf(path)});
    }
  }
  // Listed before any of them exists: a run stopped from here on leaves the
  // next one a journal that names what to remove.
  st.journal->begin(files);
  if (overlays) {
    const bool held = st.ledgerExclusive;
    CLOSELEDGER(rt);
    // An incremental run writes little: its overlays stay in memory. A
    // full rebuild writes the whole ledger, and writes its overlays to new
    // files beside it: memory a run touches for the first time costs more
    // than the system's file cache, and a table filled from empty is copied
    // into place from them.
    const bool inMemory = !run.full;
    for (const std::string& alias : st.ledgerTables) {
      openOverlay(rt, alias, held, inMemory);
      noteOverlayBases(rt, alias);
    }
    st.overlay = true;
    st.heldExclusively = held;
    st.ledgerExclusive = true;
    return;
  }
  for (const std::string& alias : st.ledgerTables) {
    WorkArea& a = use(rt, alias);
    a.divertTableWrites(shadowPath(a.table().path()));
    a.divertIndexWrites(shadowPath);
    // Repairing a run that did not finish: the index files may lack the
    // keys of rows it wrote, and the erasure finds rows by them.
    if (st.recovering) a.reindex();
    a.setDurable(true);
  }
}

void putLedgerInPlace(Rt& rt) { state(rt).journal->swap(); }

}  // namespace ledger::detail
