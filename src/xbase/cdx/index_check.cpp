/*
 * Walks a tag's tree level by level and collects structural problems as text instead of stopping
 * at the first one. Pages come in through the index's own node(), so an unreadable page arrives as
 * an Error, which the check functions catch and add to the problems. The whole-file check passes
 * one set of page offsets through the directory, the tags and finally the free list, so a tree or
 * free page already claimed by an earlier owner is noticed. The expression check stands apart and
 * compares key length and type.
 */
#include "xbase/cdx/index_check.h"

#include <cstring>
#include <unordered_set>

#include "xbase/cdx/index_file.h"
#include "xbase/cdx/key_maker.h"
#include "xbase/core/error.h"

namespace xbase {

namespace {

// The set of visited pages belongs to the caller, which decides how far a duplicate is noticed:
// within one tag or across the file. Results go straight into out, so what was found before an
// exception is kept.
struct Walker {
  CdxIndex& file;
  CdxTag& tag;
  CdxTagCheck& out;
  std::unordered_set<uint32_t>& seen;

  void problem(const std::string& s) { out.problems.push_back(s); }

  // Equal keys are ordered by record number: key A with records 5 and 9 is in order, key A with
  // record 5 twice is not.
  bool entryLess(const CdxNode& a, size_t i, const CdxNode& b, size_t j) {
    const int c = tag.compareKeys(a.key(i), b.key(j), tag.keyLen());
    return c < 0 || (c == 0 && a.recnos[i] < b.recnos[j]);
  }

  void run() {
    const uint32_t root = tag.header().root;
    std::vector<uint32_t> level{root};
    size_t depth = 0;
    std::vector<std::shared_ptr<CdxNode>> prevLeafRun;
    while (!level.empty()) {
      // A long chain of distinct one-child pages passes the duplicate test below, so depth needs
      // its own bound.
      if (++depth > 64) return problem("tree deeper than 64 levels");
      std::vector<std::shared_ptr<CdxNode>> nodes;
      for (uint32_t off : level) {
        if (!seen.insert(off).second) return problem("page " + std::to_string(off) + " reached twice (loop or shared page)");
        nodes.push_back(file.node(off, tag));
        ++out.pages;
      }
      const bool leafLevel = nodes.front()->leaf();
      std::vector<uint32_t> next;
      for (size_t j = 0; j < nodes.size(); ++j) {
        const CdxNode& n = *nodes[j];
        const std::string at = "page " + std::to_string(n.offset) + ": ";
        if (n.leaf() != leafLevel) problem(at + "leaves and interior pages mixed on one level");
        if (n.root() != (n.offset == root)) problem(at + (n.root() ? "root bit on a non-root page" : "root page without its root bit"));
        // Expected links follow from the position in the level: for pages 1024, 2048, 1536 the
        // middle one must name 1024 and 1536, and the outer ends hold kCdxNoPage.
        const uint32_t wantLeft = j == 0 ? kCdxNoPage : nodes[j - 1]->offset;
        const uint32_t wantRight = j + 1 == nodes.size() ? kCdxNoPage : nodes[j + 1]->offset;
        if (n.left != wantLeft) problem(at + "left sibling " + std::to_string(n.left) + ", expected " + std::to_string(wantLeft));
        if (n.right != wantRight) problem(at + "right sibling " + std::to_string(n.right) + ", expected " + std::to_string(wantRight));
        for (size_t i = 1; i < n.count(); ++i)
          if (!entryLess(n, i - 1, n, i)) problem(at + "keys out of order at entry " + std::to_string(i));
        if (j > 0 && n.count() && nodes[j - 1]->count() && !entryLess(*nodes[j - 1], nodes[j - 1]->count() - 1, n, 0))
          problem(at + "first key not above the previous page's last key");
        if (n.leaf()) {
          out.keys += n.count();
          if (n.badFreeCount) problem(at + "wrong free-bytes count");
          // An empty leaf is allowed as the root, where it stands for a tag without keys.
          if (n.count() == 0 && n.offset != root) problem(at + "empty leaf below the root");
          continue;
        }
        if (n.count() == 0) problem(at + "empty interior page");
        if (n.count() > cdxInteriorCapacity(n.keyLen)) problem(at + "too many entries");
        for (size_t i = 0; i < n.count(); ++i) {
          auto child = file.node(n.children[i], tag);
          // Without entries there is no last one to compare; the empty page is left to the visit
          // of its own level.
          if (child->count() == 0) continue;
          if (child->recnos.back() != n.recnos[i] ||
              std::memcmp(child->lastKey(), n.key(i), n.keyLen) != 0)
            problem(at + "entry " + std::to_string(i) + " differs from the last entry of its child " +
                    std::to_string(child->offset));
        }
        // Children are appended in entry order, which keeps the next level in the left-to-right
        // order the sibling and cross-page tests need.
        next.insert(next.end(), n.children.begin(), n.children.end());
      }
      level.swap(next);
      // Tested between levels, so one bad level can still add more than 50 problems.
      if (out.problems.size() > 50) return;
    }
  }
};

}  // namespace

std::string cdxCheckTagExpressions(CdxTag& tag, ExprEnv& env) {
  try {
    const CdxKeyMaker maker(tag.keyExpr(), tag.forExpr(), env);
    if (maker.keyLen() == tag.keyLen() && maker.type() == tag.type()) return {};
    return "the key expression gives " + std::to_string(maker.keyLen()) + "-byte " +
           static_cast<char>(maker.type()) + " keys, the tag holds " + std::to_string(tag.keyLen()) + "-byte " +
           static_cast<char>(tag.type()) + " keys";
  } catch (const Error& e) {
    return "expressions: " + e.description();
  }
}

CdxTagCheck cdxCheckTag(CdxIndex& file, CdxTag& tag) {
  CdxTagCheck out;
  std::unordered_set<uint32_t> seen;
  try {
    CdxIndex::ReadScope scope(file);
    Walker{file, tag, out, seen}.run();
  } catch (const Error& e) {
    out.problems.push_back(e.description());
  }
  return out;
}

std::vector<std::string> cdxCheckIndex(CdxIndex& file) {
  std::vector<std::string> problems;
  std::unordered_set<uint32_t> used;
  auto checkOne = [&](CdxTag& t, const std::string& label) {
    // Declared outside the try block so that problems found before an exception are still
    // reported.
    CdxTagCheck c;
    try {
      CdxIndex::ReadScope scope(file);
      // A header takes two pages; claiming both lets a tree or free-list pointer met later that
      // lands on them count as a duplicate.
      used.insert(t.headerOffset());
      used.insert(t.headerOffset() + kCdxPageSize);
      Walker{file, t, c, used}.run();
    } catch (const Error& e) {
      c.problems.push_back(e.description());
    }
    for (auto& p : c.problems) problems.push_back(label + ": " + p);
  };
  checkOne(file.directory(), "directory");
  for (size_t i = 0; i < file.tagCount(); ++i) checkOne(file.tag(i), file.tag(i).name());
  try {
    CdxIndex::ReadScope scope(file);
    uint32_t off = file.freeHead();
    for (uint32_t steps = 0; off != 0 && off != kCdxNoPage; ++steps) {
      if (steps > file.pageLimit()) {
        problems.push_back("free list: loops");
        break;
      }
      // The set already holds the tree pages walked above, so this catches both a free page still
      // in use and a list that returns to itself.
      if (!used.insert(off).second) {
        problems.push_back("free list: page " + std::to_string(off) + " is also in use or listed twice");
        break;
      }
      off = file.nextFreePage(off);
    }
  } catch (const Error& e) {
    problems.push_back("free list: " + e.description());
  }
  return problems;
}

}  // namespace xbase
