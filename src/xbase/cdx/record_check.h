#pragma once
// Whether an index file agrees with its table, in two parts that can be
// asked for separately:
//  - structure: what the peer driver needs to open and walk the files. The
//    table's header is consistent with the file (see dbfHeaderProblem); the
//    index file opens; the tags the caller expects are in its directory;
//    each tag's expressions compile against the table and give the keys the
//    tag holds; every tree is well formed and the free list sound (see
//    index_check.h). Reads no record of the table.
//  - keys: record by record, the key of every record the tag's FOR condition
//    admits is present exactly once, under the record's current key, and no
//    other record has a key, none beyond the table's record count (deleted
//    records take part like any other). Unique tags hold each admitted key
//    value once, on one of the records that have it.
// The record count is the peer's: whole records in the file, so records
// appended before the header's count was raised take part.
#include <string>
#include <utility>
#include <vector>

namespace xbase {

enum class CdxCheckScope { Structure, Keys, All };
// The part of the check a failure belongs to.
enum class CdxCheckPart { Structure, Keys };
const char* cdxCheckPartName(CdxCheckPart part);  // "structure", "keys"

struct CdxCheckOptions {
  // Keys alone still needs the table and the index to open and each tag's
  // expressions and tree to be sound before it compares: where they are not,
  // that is reported as a structural failure and the tag's keys are not
  // compared. Only the structure checks the directory's own tree, the free
  // list and which tags are present (`expectedTags`, `requireTags`).
  CdxCheckScope scope = CdxCheckScope::All;
  // Tags the index must carry, names compared without case. Each one absent
  // from the directory is a structural failure of a tag of that name.
  std::vector<std::string> expectedTags{};
  // An index file without a single tag is a structural failure (so it is
  // whenever `expectedTags` names any).
  bool requireTags = false;
};

struct CdxTagVerdict {
  std::string tag;
  std::string failure;  // the first problem found; empty when the tag is sound
  CdxCheckPart part = CdxCheckPart::Structure;  // the failure's part
  size_t moreProblems = 0;
  bool ok() const { return failure.empty(); }
};

struct CdxTableVerdict {
  std::string tablePath, indexPath;
  CdxCheckScope scope = CdxCheckScope::All;
  // A fault of the whole file, always structural: the table or index cannot
  // be read, the table's header disagrees with the file, the tag directory
  // or free list is damaged, or the index holds no tag though one was
  // required. The tags are then still listed when they could be read.
  std::string failure;
  std::vector<CdxTagVerdict> tags;
  bool ok() const;
  // No failure of that part was found (a part outside the scope has none).
  bool sound(CdxCheckPart part) const;
};

// Never throws for damaged or unreadable files: the damage is the verdict,
// which names both files. The files are opened shared and read-only,
// following the lock protocol; nothing is printed. Whether a table is fit
// for the peer to open, say:
//   cdxCheckTable(dbf, cdx, {.scope = CdxCheckScope::Structure,
//                            .expectedTags = {"DATE", "SCHET"}}).ok()
CdxTableVerdict cdxCheckTable(const std::string& tablePath, const std::string& indexPath,
                              const CdxCheckOptions& options = {});

// The verdict as lines naming the index as `shownIndex`: "<index> <TAG> OK",
// "<index> <TAG> FAIL <part>: <reason>[ (and N more problems)]", and for a
// fault of the whole file "<index> FAIL structure: <reason>"; "<index> OK"
// when there is neither a tag nor a fault.
std::vector<std::string> cdxVerdictLines(const CdxTableVerdict& v, const std::string& shownIndex);

// The tables of a directory and its subdirectories that have an index file
// of the same base name (".cdx", names compared without case), as (table,
// index) paths in name order.
std::vector<std::pair<std::string, std::string>> cdxIndexedTables(const std::string& dir);
// The (table, index) pair a file names: a table and the index beside it, or
// an index and the table beside it. Empty paths when there is no partner.
std::pair<std::string, std::string> cdxIndexedTableOf(const std::string& file);

}  // namespace xbase
