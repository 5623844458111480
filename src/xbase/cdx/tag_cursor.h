#pragma once
// A position in one tag, moving in the tag's navigation order (reversed for
// descending tags). It remembers its (key, recno) so that it finds its place
// again after the tree changed, in this process or in another one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/cdx/tag.h"

namespace xbase {

class CdxTagCursor {
 public:
  explicit CdxTagCursor(CdxTag& tag) : tag_(tag) {}

  // Each returns whether the cursor now stands on a key.
  bool first();
  bool last();
  // A step that does not land beyond the entry it left (a damaged tree)
  // throws xbase::Error naming the index, the tag and the records.
  bool next();
  bool prev();
  // Seeks `key` (bytes of the key type; a character key shorter than the key
  // length matches by prefix). Returns whether a matching key was found. When
  // none matches the cursor stands on the next key in navigation order if
  // `soft`, else nowhere. `last` takes the last matching key instead of the
  // first.
  bool seek(std::string_view key, bool soft = false, bool last = false);
  // Stands on the first record of a full-length `key` that a reader found
  // visible before, when the tag remembers one (exclusive use, ascending
  // tags only); false, without moving, when it does not.
  bool seekVisible(std::string_view key);
  // Remembers that `recno` holds the first visible record of `key`.
  void noteVisible(std::string_view key, uint32_t recno);
  // Stands on exactly (key, recno); false when that entry is absent.
  bool goTo(std::string_view key, uint32_t recno);

  bool valid() const { return valid_; }
  uint32_t recno() const { return valid_ ? recno_ : 0; }
  const std::string& key() const { return key_; }
  // 1-based place in navigation order; 0 when not on a key.
  uint64_t position();
  CdxTag& tag() { return tag_; }

  // In an index shared with other processes, a move that reads the tree
  // also takes up to `entries` of the entries after it, and the moves that
  // follow in the same direction are served from them without locking and
  // reading the index again. An entry another process adds or removes
  // meanwhile shows from the next read on; a change made here, or a move
  // of any other kind, drops what was read ahead. 0 (the default) reads
  // every move from the index.
  void setReadAhead(std::size_t entries);
  // Whether the cursor stands on `recno` where a move that read ahead left
  // it, with entries left to serve and the tree unchanged here since.
  bool standsAhead(uint32_t recno) const;

 private:
  bool land(const CdxPos& p);
  void standOn(std::string_view key, uint32_t recno);
  // One step in the tree's own order, then the check that it went on.
  bool moveAscending(bool forward);
  bool step(bool forward);
  // Throws xbase::Error naming the index, the tag and both records when
  // the entry the cursor stands on does not lie beyond (fromKey, fromRecno)
  // in the direction of the step.
  void requireProgress(const std::string& fromKey, uint32_t fromRecno, bool forward) const;
  bool matches(const CdxPos& p, std::string_view key);
  bool serveAhead(bool forward);
  void fillAhead(CdxPos p, bool forward);
  void dropAhead() { aheadNext_ = aheadCount_ = 0; }

  CdxTag& tag_;
  CdxPos pos_;
  std::string key_;
  std::string fromKey_;  // the key a step left, kept for its memory
  uint32_t recno_ = 0;
  uint64_t gen_ = 0;
  bool valid_ = false;

  // Entries read ahead: keys and recnos, aheadNext_ the next one to serve.
  std::size_t readAhead_ = 0;
  std::vector<std::string> aheadKeys_;
  std::vector<uint32_t> aheadRecnos_;
  std::size_t aheadNext_ = 0, aheadCount_ = 0;
  uint64_t aheadGen_ = 0;
  bool aheadForward_ = true;
};

}  // namespace xbase
