// The end of a run on overlays: the books computed on the private overlays
// are compared with the ledger's own rows table by table (reconcile.h), and
// only the differences are written: a kept row keeps its record and
// identifier, a changed one is rewritten where it stands, a vanished one is
// marked deleted, a new one takes a deleted record before the file grows.
//
// The changes are applied to fresh overlays of the tables, so that the
// engine works out every byte they move (records, header, index pages)
// without touching the ledger; those bytes go into patch files, flushed,
// and once the run journal lists them they are put in place, each table in
// one step under the application's locks (xbase::putPatchesInPlace). A run
// stopped before that leaves the ledger as it was; one stopped during it
// leaves the next run the patches to put in place again. A table the run
// fills from empty is copied into place from its computed overlay; its
// fill patch lets the next run tell it complete or put it back as it was.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "ledger/FMain.h"
#include "ledger/helper_context.h"
#include "ledger/ledger_support.h"
#include "ledger/rebuild_run.h"
#include "ledger/reconcile.h"
#include "platform/file_patch.h"
#include "platform/fs.h"
#include "platform/side_by_side.h"
#include "xbase/core/error.h"
#include "xbase/dbf/table.h"

namespace ledger::detail {

namespace {

void apply(WorkArea& a, const TableChanges& ch) {
  const size_t reclen = a.table().recordLength();
  for (size_t i = 0; i < ch.targets.size(); ++i) {
    const uint8_t* image = ch.images.data() + i * reclen;
    if (ch.targets[i] == 0) {
      if (!a.append()) throw xbase::Error("write the ledger", a.table().path(), "a row cannot be appended");
    } else {
      a.goTo(ch.targets[i]);
    }
    a.putRecordImage(image);
  }
  for (uint32_t r : ch.deletes) {
    a.goTo(r);
    a.deleteRecord();
  }
  a.commit();
}

// Writes the patch of an overlay's file beside it; the journal's entry.
// The patch carries what the file held when the run began, so that putting
// it in place can tell whether another program wrote the file meanwhile.
RunJournal::Replacement writePatchOf(const LedgerState& st, const platform::File& file) {
  const std::string patch = patchPath(file.path());
  const auto base = st.ledgerFileBases.find(file.path());
  platform::writePatch(file, patch, base == st.ledgerFileBases.end() ? std::nullopt : std::optional(base->second));
  return {fileNameOf(patch), fileNameOf(file.path())};
}

// Whether a fill patch can serve the file: what it held when the run began
// is known, and the computed file is no shorter.
bool fillable(const LedgerState& st, const platform::File& file) {
  const auto base = st.ledgerFileBases.find(file.path());
  return base != st.ledgerFileBases.end() && base->second.size <= file.size();
}

// For a file the run fills from empty: a fill patch, whose new bytes are
// put in place straight from the computed overlay, so that they are written
// once, not into a patch first.
RunJournal::Replacement writeFillPatchOf(const LedgerState& st, const platform::File& file) {
  const std::string patch = patchPath(file.path());
  platform::writeFillPatch(file, patch, st.ledgerFileBases.at(file.path()));
  return {fileNameOf(patch), fileNameOf(file.path()), &file};
}

// A patch to write: of an applied overlay's file, or a fill patch of a
// computed one.
struct PatchJob {
  const platform::File* file;
  bool fill;
};

// Writes the patches, a few side by side when threads may be had (each
// reads its own overlay's file and writes and flushes its own patch), and
// returns their journal entries in the order of the jobs.
std::vector<RunJournal::Replacement> writePatches(const LedgerState& st, const std::vector<PatchJob>& jobs,
                                                  bool sideBySide) {
  constexpr size_t kAtOnce = 4;
  std::vector<RunJournal::Replacement> out(jobs.size());
  std::atomic<size_t> next{0};
  const auto parts = static_cast<unsigned>(std::clamp<size_t>(jobs.size(), 1, kAtOnce));
  platform::runSideBySide(
      parts,
      [&](unsigned) {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();)
          out[i] = jobs[i].fill ? writeFillPatchOf(st, *jobs[i].file) : writePatchOf(st, *jobs[i].file);
      },
      sideBySide);
  return out;
}

// Applies each table's changes to its fresh overlay, the tables side by
// side when threads may be had: each has files of its own, and its index
// pages are most of the work. Every table moves into a run context of its
// own for the time; they come back in the reverse order they left.
void applyAll(Rt& rt, const std::vector<std::pair<std::string, const TableChanges*>>& work) {
  if (work.size() < 2 || !HelperContext::wanted(rt)) {
    for (const auto& [alias, ch] : work) apply(use(rt, alias), *ch);
    return;
  }
  std::vector<std::unique_ptr<HelperContext>> helpers;
  struct HandBack {
    std::vector<std::unique_ptr<HelperContext>>& helpers;
    ~HandBack() {
      while (!helpers.empty()) helpers.pop_back();
    }
  } handBack{helpers};
  for (const auto& one : work) helpers.push_back(std::make_unique<HelperContext>(rt, std::vector{one.first}));
  platform::runSideBySide(static_cast<unsigned>(work.size()), [&](unsigned i) {
    struct Release {
      ~Release() { xbase::Engine::releaseThreadBuffers(); }
    } release;
    apply(use(helpers[i]->rt(), work[i].first), *work[i].second);
  });
  for (auto h = helpers.rbegin(); h != helpers.rend(); ++h) (*h)->handBack();
}

void removeShadows(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    const std::string shadow = shadowPath(p);
    if (platform::fs::exists(shadow)) platform::fs::remove(shadow);
  }
}

// Compares the tables of one family (their aliases in parent order) with
// the ledger's rows. Touches nothing but the tables' files, so the two
// families are compared side by side.
void reconcileFamily(const std::vector<std::pair<std::string, const xbase::Table*>>& tables,
                     std::vector<TableChanges>& out) {
  // Identifiers of the ledger rows, and of the correspondence and analytic
  // correspondence rows together (links point to either).
  IdMap ledgerIds, corrIds;
  for (const auto& [alias, table] : tables) {
    const RowKind kind = rowKindOf(alias);
    std::vector<const IdMap*> parents;
    IdMap* own = nullptr;
    switch (kind) {
      case RowKind::Ledger: own = &ledgerIds; break;
      case RowKind::Correspondence:
        parents = {&ledgerIds};
        own = &corrIds;
        break;
      case RowKind::AnalyticCorrespondence:
        parents = {&corrIds};
        own = &corrIds;
        break;
      case RowKind::Link: parents = {&corrIds}; break;
      case RowKind::Analytic: break;
    }
    out.push_back(reconcileTable(*table, kind, parents, own));
  }
}

}  // namespace

void writeLedgerChanges(Rt& rt) {
  AreaGuard guard(rt);
  LedgerState& st = state(rt);
  // The index files of tables filled from empty may still be being written
  // out on a second thread.
  rt.engine.finishWriteBack();
  std::array<std::vector<std::pair<std::string, const xbase::Table*>>, 2> families;
  for (const std::string& alias : st.ledgerTables) {
    WorkArea& computed = use(rt, alias);
    computed.commitTable();
    families[(alias[0] == 'M' || alias[0] == 'm') ? 0 : 1].emplace_back(alias, &computed.table());
  }
  std::array<std::vector<TableChanges>, 2> changes;
  platform::runSideBySide(2, [&](unsigned f) { reconcileFamily(families[f], changes[f]); }, HelperContext::wanted(rt));

  std::vector<PatchJob> jobs;
  // Computed overlays that fill patches read from, closed once their
  // tables are in place, and the tables whose changes are applied to
  // fresh overlays, closed once their patches are written.
  std::vector<std::pair<std::string, std::vector<std::string>>> filled;
  std::vector<std::pair<std::string, const TableChanges*>> toApply;
  LedgerState::RunSummary& sum = st.summary;
  sum.counted = true;
  for (size_t f = 0; f < 2; ++f) {
    for (size_t t = 0; t < families[f].size(); ++t) {
      const std::string& alias = families[f][t].first;
      const TableChanges& ch = changes[f][t];
      WorkArea& computed = use(rt, alias);
      std::vector<std::string> paths{computed.table().path()};
      for (const std::string& bag : computed.indexFiles()) paths.push_back(bag);
      // A table the run fills from empty: the overlay, its index written
      // out, is the new table, and applying its rows again would only
      // copy it.
      const bool whole = ch.computedWhole;
      if (whole) {
        computed.commit();
        // A table and its index go in place the same way, so that a step
        // cut short leaves them both kept or both put back.
        const std::vector<const platform::File*> files = computed.files();
        const bool fill =
            std::all_of(files.begin(), files.end(), [&](const platform::File* one) { return fillable(st, *one); });
        for (const platform::File* file : files) jobs.push_back({file, fill});
        filled.emplace_back(alias, paths);
      } else {
        rt.engine.close(alias);
        removeShadows(paths);
      }
      sum.appended += ch.appended;
      sum.rewritten += ch.rewritten;
      sum.deleted += ch.deleted;
      sum.recycled += ch.recycled;
      if (ch.empty() || whole) continue;
      openOverlay(rt, alias, st.heldExclusively, true);
      toApply.emplace_back(alias, &ch);
    }
  }
  applyAll(rt, toApply);
  for (const auto& [alias, ch] : toApply) {
    for (const platform::File* file : use(rt, alias).files()) {
      const bool changed = !file->divertedRanges().empty() || file->size() != file->originalSize();
      if (changed) jobs.push_back({file, false});
    }
  }
  const std::vector<RunJournal::Replacement> patches = writePatches(st, jobs, HelperContext::wanted(rt));
  for (const auto& [alias, ch] : toApply) rt.engine.close(alias);  // kept in memory: no shadow to remove
  if (!patches.empty()) {
    st.journal->patching(patches);
    st.journal->putPatchesInPlace();
  }
  for (const auto& [alias, paths] : filled) {
    rt.engine.close(alias);
    removeShadows(paths);
  }
}

}  // namespace ledger::detail
