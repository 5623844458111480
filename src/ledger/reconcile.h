#pragma once
// Comparing the rows a rebuild computed on a private overlay of a ledger
// table with the rows the table itself holds, by their natural keys, and
// the changes that turn the one into the other:
//   ledger rows                  account and date
//   analytic rows                account, code and date
//   correspondence rows          parent and corresponding account
//   analytic correspondence rows parent and code pair
//   source links                 parent and operation (as a multiset)
// A computed row matched with a row of the table takes that row's record
// and identifier, so the rows beneath it, which name their parent by ID,
// are compared with their parents' identifiers mapped from computed to kept.
// Only records the overlay wrote are compared; every other record is the
// same in both.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/dbf/table.h"

namespace ledger::detail {

enum class RowKind { Ledger, Analytic, Correspondence, AnalyticCorrespondence, Link };

// By the table's alias: MLedger, MLedgerA, MLedgerK, MLedgerKA, MLedgerM
// and their daily twins.
RowKind rowKindOf(std::string_view alias);

// The identifiers of computed rows matched with kept rows: computed → kept.
// Held compactly (a full rebuild matches every row of the ledger): the
// identifiers' bytes side by side, found through a table of their hashes.
class IdMap {
 public:
  void add(std::string_view computed, std::string_view kept);
  // Indexes what was added; find() works after it (and sees what was
  // added since only after the next seal).
  void seal();
  // The kept identifier of a computed one; empty when it was not matched.
  std::string_view find(std::string_view computed) const;
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint64_t hash = 0;
    uint32_t at = 0;  // into bytes_: the computed identifier, then the kept one
    uint16_t computedLen = 0, keptLen = 0;
  };
  std::vector<Entry> entries_;
  std::vector<char> bytes_;
  std::vector<Entry> slots_;  // open addressing by hash; computedLen 0: free
};

struct TableChanges {
  // Records to write whole: targets[i] gets the i-th image (recordLength
  // bytes each in images); target 0 appends.
  std::vector<uint32_t> targets;
  std::vector<uint8_t> images;
  std::vector<uint32_t> deletes;  // records to mark deleted
  uint64_t rewritten = 0;         // kept rows whose figures changed
  uint64_t recycled = 0;          // new rows written into deleted records
  uint64_t appended = 0;          // new rows appended
  uint64_t deleted = 0;           // rows no longer in the books
  // The table held no record, every computed one is a live new row and
  // no parent was given a kept identifier: the computed table, as it
  // stands, is the table the changes make.
  // Then targets and images stay empty: the rows are all appended.
  bool computedWhole = false;
  bool empty() const { return !computedWhole && targets.empty() && deletes.empty(); }
};

// `computed` is the overlay with every change written to its file
// (committed). `parents` are the maps of the tables whose rows this table's
// PARENT_ID names; `own`, when given, receives this table's matches.
// The records are read and keyed in `parts` stretches side by side (0: up
// to four where the machine has the cores and the records are many, else
// one); the changes are the same however many.
TableChanges reconcileTable(const xbase::Table& computed, RowKind kind, const std::vector<const IdMap*>& parents,
                            IdMap* own, unsigned parts = 0);

}  // namespace ledger::detail
