#pragma once
// Structural checks of an index file: what the peer relies on when it walks
// and rewrites the pages (well-formed pages, no loops, interior entries equal
// to their child's last entry, complete sibling chains, exact leaf free
// counts, root bit only on the root, keys in order) plus the free list, and
// whether a tag's expressions fit the table it indexes.
#include <cstdint>
#include <string>
#include <vector>

namespace xbase {

class CdxIndex;
class CdxTag;
class ExprEnv;

struct CdxTagCheck {
  uint64_t keys = 0;        // entries found on the leaf level
  uint32_t pages = 0;
  std::vector<std::string> problems;  // empty when the tag is sound
  bool ok() const { return problems.empty(); }
};

// Never throws for a damaged tag: the damage becomes a problem line.
CdxTagCheck cdxCheckTag(CdxIndex& file, CdxTag& tag);
// Every tag, the directory and the free list; problems prefixed by the tag name.
std::vector<std::string> cdxCheckIndex(CdxIndex& file);

// Whether the tag's key and FOR expressions compile against the table `env`
// reads (evaluated on its blank record, as the peer does when it opens the
// tag) and give keys of the type and length the tag holds. Empty when they
// do, otherwise the problem. Never throws; reads no record of the table.
std::string cdxCheckTagExpressions(CdxTag& tag, ExprEnv& env);

}  // namespace xbase
