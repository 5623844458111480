// The end of a run on overlays: the books computed on the private overlays
// are compared with the ledger's own rows table by table (reconcile.h), and
// only the differences are written: a kept row keeps its record and
// identifier, a changed one is rewritten where it stands, a vanished one is
// marked deleted, a new one takes a deleted record before the file grows.
//
// The changes are applied to fresh overlays of the tables, so that the
// engine works out every byte they move (records, header, index pages)
// without touching the ledger; those bytes are then put in place.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ledger/FMain.h"
#include "ledger/ledger_support.h"
#include "ledger/rebuild_run.h"
#include "ledger/reconcile.h"
#include "platform/fs.h"
#include "xbase/core/error.h"
#include "xbase/dbf/table.h"

namespace ledger::detail {

namespace {

// The bytes an applied overlay wrote, to be put in place in its file.
struct PendingBytes {
  std::string path;
  uint64_t size = 0;
  std::vector<platform::File::Range> ranges;
  std::vector<uint8_t> bytes;
};

PendingBytes takeWrittenBytes(const platform::File& f) {
  PendingBytes p;
  p.path = f.path();
  p.size = f.size();
  p.ranges = f.divertedRanges();
  uint64_t total = 0;
  for (const auto& r : p.ranges) total += r.length;
  p.bytes.resize(static_cast<size_t>(total));
  size_t at = 0;
  for (const auto& r : p.ranges) {
    const size_t len = static_cast<size_t>(r.length);
    if (f.readAt(r.offset, p.bytes.data() + at, len) != len)
      throw xbase::Error("write the ledger", f.path(), "the changed bytes cannot be read back");
    at += len;
  }
  return p;
}

// Writes the bytes in place, the first block (the header) last, so that the
// header never counts a record or names a page before it is there.
void putBytesInPlace(const PendingBytes& p) {
  if (p.ranges.empty()) return;
  auto r = platform::File::open(p.path, platform::OpenMode::Shared);
  if (!r) throw xbase::Error("write the ledger", p.path, r.message.empty() ? "cannot be opened" : r.message);
  platform::File& f = *r.file;
  std::vector<size_t> starts;
  size_t at = 0;
  for (const auto& range : p.ranges) {
    starts.push_back(at);
    at += static_cast<size_t>(range.length);
  }
  auto write = [&](size_t i) { f.writeAt(p.ranges[i].offset, p.bytes.data() + starts[i], p.ranges[i].length); };
  for (size_t i = 0; i < p.ranges.size(); ++i)
    if (p.ranges[i].offset != 0) write(i);
  if (f.size() > p.size) f.truncate(p.size);
  if (p.ranges.front().offset == 0) write(0);
  f.flush();
}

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
  std::vector<PendingBytes> pending;
  LedgerState::RunSummary& sum = st.summary;
  sum.counted = true;
  const bool timing = std::getenv("LEDGER_REBUILD_TIMING") != nullptr;
  auto t0 = std::chrono::steady_clock::now();
  auto lap = [&](const char* what, const std::string& alias) {
    if (!timing) return;
    auto t = std::chrono::steady_clock::now();
    std::fprintf(stderr, "%-10s %-12s %.3f\n", alias.c_str(), what, std::chrono::duration<double>(t - t0).count());
    t0 = t;
  };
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
    lap("commit", alias);
    const TableChanges ch = reconcileTable(computed.table(), kind, parents, own);
    lap("reconcile", alias);
    std::vector<std::string> paths{computed.table().path()};
    for (const std::string& bag : computed.indexFiles()) paths.push_back(bag);
    rt.engine.close(alias);
    removeShadows(paths);
    lap("drop", alias);
    sum.appended += ch.appended;
    sum.rewritten += ch.rewritten;
    sum.deleted += ch.deleted;
    sum.recycled += ch.recycled;
    if (ch.empty()) continue;
    openOverlay(rt, alias, st.heldExclusively, true);
    WorkArea& target = use(rt, alias);
    apply(target, ch);
    lap("apply", alias);
    for (const platform::File* f : target.files()) {
      pending.push_back(takeWrittenBytes(*f));
      if (timing) std::fprintf(stderr, "  %s: %zu bytes in %zu ranges of %llu\n", f->path().c_str(), pending.back().bytes.size(), pending.back().ranges.size(), (unsigned long long)f->size());
    }
    lap("take", alias);
    rt.engine.close(alias);
    lap("close", alias);
    removeShadows(paths);
    lap("remove", alias);
  }
  for (const PendingBytes& p : pending) putBytesInPlace(p);
  lap("in place", "all");
}

}  // namespace ledger::detail
