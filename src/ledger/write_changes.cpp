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
// leaves the next run the patches to put in place again.
#include <array>

#include "ledger/FMain.h"
#include "ledger/ledger_support.h"
#include "ledger/rebuild_run.h"
#include "ledger/reconcile.h"
#include "platform/file_patch.h"
#include "platform/fs.h"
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

std::string fileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void removeShadows(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    const std::string shadow = shadowPath(p);
    if (platform::fs::exists(shadow)) platform::fs::remove(shadow);
  }
}

}  // namespace

void writeLedgerChanges(Rt& rt) {
  AreaGuard guard(rt);
  LedgerState& st = state(rt);
  // Per family (0 monthly, 1 daily): identifiers of the ledger rows, the
  // correspondence rows and the analytic correspondence rows.
  std::array<std::array<IdMap, 3>, 2> ids;
  std::vector<RunJournal::Replacement> patches;
  LedgerState::RunSummary& sum = st.summary;
  sum.counted = true;
  for (const std::string& alias : st.ledgerTables) {
    WorkArea& computed = use(rt, alias);
    computed.commitTable();
    const RowKind kind = rowKindOf(alias);
    auto& family = ids[(alias[0] == 'M' || alias[0] == 'm') ? 0 : 1];
    std::vector<const IdMap*> parents;
    IdMap* own = nullptr;
    switch (kind) {
      case RowKind::Ledger: own = &family[0]; break;
      case RowKind::Correspondence:
        parents = {&family[0]};
        own = &family[1];
        break;
      case RowKind::AnalyticCorrespondence:
        parents = {&family[1]};
        own = &family[2];
        break;
      case RowKind::Link: parents = {&family[1], &family[2]}; break;
      case RowKind::Analytic: break;
    }
    const TableChanges ch = reconcileTable(computed.table(), kind, parents, own);
    std::vector<std::string> paths{computed.table().path()};
    for (const std::string& bag : computed.indexFiles()) paths.push_back(bag);
    rt.engine.close(alias);
    removeShadows(paths);
    sum.appended += ch.appended;
    sum.rewritten += ch.rewritten;
    sum.deleted += ch.deleted;
    sum.recycled += ch.recycled;
    if (ch.empty()) continue;
    openOverlay(rt, alias, st.heldExclusively, true);
    WorkArea& target = use(rt, alias);
    apply(target, ch);
    for (const platform::File* f : target.files()) {
      if (f->divertedRanges().empty() && f->size() == f->originalSize()) continue;
      const std::string name = fileNameOf(f->path());
      const std::string patch = platform::patchNameFor(name);
      const auto base = st.ledgerFileBases.find(f->path());
      platform::writePatch(*f, directoryOf(f->path()) + patch,
                           base == st.ledgerFileBases.end() ? std::nullopt : std::optional(base->second));
      patches.push_back({patch, name});
    }
    rt.engine.close(alias);
    removeShadows(paths);
  }
  if (patches.empty()) return;
  st.journal->patching(patches);
  st.journal->putPatchesInPlace();
}

}  // namespace ledger::detail
