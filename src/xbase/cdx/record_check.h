#pragma once
// Whether an index file agrees with its table. Each tag is checked for its
// structure (see index_check.h) and then record by record: the key of every
// record the tag's FOR condition admits is present exactly once, under the
// record's current key, and no other record has a key (deleted records take
// part like any other). Unique tags hold each admitted key value once, on
// one of the records that have it.
#include <string>
#include <utility>
#include <vector>

namespace xbase {

struct CdxTagVerdict {
  std::string tag;
  std::string failure;  // the first problem found; empty when the tag is sound
  size_t moreProblems = 0;
  bool ok() const { return failure.empty(); }
};

struct CdxTableVerdict {
  std::string tablePath, indexPath;
  // A fault of the whole file: the table or index cannot be read, or the
  // tag directory or free list is damaged. The tags are then still listed
  // when they could be read.
  std::string failure;
  std::vector<CdxTagVerdict> tags;
  bool ok() const;
};

// Never throws for damaged or unreadable files: the damage is the verdict.
// The files are opened shared and read-only, following the lock protocol.
CdxTableVerdict cdxCheckTable(const std::string& tablePath, const std::string& indexPath);

// The tables of a directory and its subdirectories that have an index file
// of the same base name (".cdx", names compared without case), as (table,
// index) paths in name order.
std::vector<std::pair<std::string, std::string>> cdxIndexedTables(const std::string& dir);
// The (table, index) pair a file names: a table and the index beside it, or
// an index and the table beside it. Empty paths when there is no partner.
std::pair<std::string, std::string> cdxIndexedTableOf(const std::string& file);

}  // namespace xbase
