#pragma once
// A compound index file: the tag directory, its tags, the page allocator
// with the free list, the decoded-page cache and the sharing protocol
// (read/write lock byte, change counter at offset 8, free head at offset 4).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file.h"
#include "xbase/cdx/key_codec.h"
#include "xbase/cdx/page_cache.h"
#include "xbase/cdx/tag.h"

namespace xbase {

class Collation;
class CdxKeyBuffer;

// The highest entry each leaf may hold, as the level above names it:
// keys[i * keyLen] and recnos[i] for the i-th leaf in key order.
struct CdxLeafBounds {
  std::vector<uint8_t> keys;
  std::vector<uint32_t> recnos;
};

class CdxIndex {
 public:
  struct Options {
    bool shared = false;    // follow the lock protocol; otherwise cache freely
    bool readOnly = false;
    size_t cacheBytes = size_t{64} << 20;
    const Collation* collation = nullptr;  // nullptr: plain byte order
    // The type of a tag's key, from its expression and length. Without it
    // every tag is taken as a character tag.
    std::function<CdxKeyType(const std::string& keyExpr, uint16_t keyLen)> keyType;
  };

  struct TagSpec {
    std::string name;  // shortened to 10 characters, upper case
    std::string keyExpr;
    std::string forExpr;
    bool unique = false;
    bool descending = false;
    CdxKeyType type = CdxKeyType::Character;
    uint16_t keyLen = 0;
  };

  // Throws xbase::Error when the file is missing, refused or damaged.
  static std::unique_ptr<CdxIndex> open(const std::string& path, const Options& options);
  // A new, empty index file (an existing one is truncated), opened as asked.
  static std::unique_ptr<CdxIndex> create(const std::string& path, const Options& options);
  // The same for an index whose writes are diverted (see divertWrites): the
  // old index's file is emptied through its diversion and taken over, so
  // that the file on disk stays as it was.
  static std::unique_ptr<CdxIndex> createOver(std::unique_ptr<CdxIndex> old);
  // A private overlay (see Table::openOverlay): the file opened with
  // `fileMode`, every write diverted to `shadowPath`, worked as if held
  // exclusively (options.shared and readOnly must be false). Closing it
  // writes nothing more and drops the shadow as it is.
  static std::unique_ptr<CdxIndex> openOverlay(const std::string& path, const Options& options,
                                               platform::OpenMode fileMode, const std::string& shadowPath);
  // The index's file; nullptr once closed.
  const platform::File* file() const noexcept { return file_.get(); }
  // Closes without writing anything more.
  void abandon();

 private:
  // Reads the header and the tag directory of an opened file.
  static std::unique_ptr<CdxIndex> fromFile(const std::string& path, std::unique_ptr<platform::File> file,
                                            const Options& options, bool overlay);

 public:

  // Copy-on-write (platform::File::divertWrites): every write from now on
  // goes to a new file at `shadowPath`; closing completes that file, which
  // the caller then puts in place of this one.
  void divertWrites(const std::string& shadowPath);
  bool diverted() const { return file_ && file_->diverted(); }
  // Whether close() also waits until the file has reached the disk.
  void setDurable(bool on) { durable_ = on; }

  CdxIndex(const CdxIndex&) = delete;
  CdxIndex& operator=(const CdxIndex&) = delete;
  ~CdxIndex();  // flushes; errors there are swallowed, call close() to see them

  const std::string& path() const { return path_; }
  bool shared() const { return options_.shared; }

  // Tags in order number order (ascending header offset).
  size_t tagCount() const { return tags_.size(); }
  CdxTag& tag(size_t i) { return *tags_.at(i); }
  CdxTag* findTag(std::string_view name);  // without case; nullptr when absent
  CdxTag& directory() { return *directory_; }

  // Builds a tag from every (key, recno) in `keys` (sorted here) and enters
  // it in the directory, replacing a tag of the same name. `maxRecno` is the
  // table's record count: leaf entry widths are sized for it.
  CdxTag& createTag(const TagSpec& spec, CdxKeyBuffer& keys, uint32_t maxRecno);
  // Removes a tag and gives its pages to the free list.
  void dropTag(std::string_view name);
  // The name a tag gets for `name`: at most 10 characters, upper case.
  static std::string tagNameFor(std::string_view name);

  // Writes every changed page and header back (exclusive use; in shared use
  // everything is written before the write lock is released).
  void flush();
  void close();
  // Flushes, then drops the page cache and each tag's lookup tables and
  // queue buffers, which are rebuilt when next needed (exclusive use), and
  // the calling thread's buffers for applying queues unless `keepScratch`.
  // A file that `closesSoon` (durable) also starts on its way to the disk.
  void trim(bool keepScratch = false, bool closesSoon = true);

  // Lock scopes. They nest; only the outermost one locks (shared use) and,
  // when it ends, writes changes back, bumps the change counter and unlocks.
  class ReadScope {
   public:
    explicit ReadScope(CdxIndex& f);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
   private:
    CdxIndex& f_;
  };
  class WriteScope {
   public:
    explicit WriteScope(CdxIndex& f);
    ~WriteScope() noexcept(false);
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
   private:
    CdxIndex& f_;
    int uncaught_;
  };

  // --- page layer, for tags, cursors and the bulk builder ---
  using NodePtr = CdxPageCache::NodePtr;
  NodePtr node(uint32_t offset, const CdxTag& owner);
  NodePtr newNode(const CdxTag& owner, uint16_t type);
  void markDirty(CdxNode& n);
  void freePage(uint32_t offset);
  uint32_t allocatePage();
  void writeRawPage(uint32_t offset, const uint8_t* page);
  // `count` pages in a row from `offset`, in one write.
  void writeRawPages(uint32_t offset, const uint8_t* pages, size_t count);
  // Drops a page from the cache unwritten: its bytes are about to be replaced.
  void forgetPage(uint32_t offset);
  void writeHeader(CdxTag& t);
  void loadHeader(CdxTag& t);
  // Bumped whenever pages may have changed: cursors re-find their key.
  uint64_t generation() const { return generation_; }
  void touch() { ++generation_; }
  uint32_t freeHead() const { return freeHead_; }
  // The free page after `offset` in the free list (0 or FFFFFFFF: none).
  uint32_t nextFreePage(uint32_t offset);
  uint32_t pageLimit() const { return static_cast<uint32_t>(fileEnd_ / kCdxPageSize); }
  // Calls `fn` with every leaf of `t` in file order, not tree order. Leaves
  // not in the cache are read in large runs and decoded into a scratch node
  // that is not cached: a whole-tag pass neither reads page by page nor
  // pushes the working set out of the cache.
  void forEachLeaf(CdxTag& t, const std::function<void(const CdxNode&)>& fn);
  // The pages of `t`: its interior pages, and its leaves in key order; with
  // `bounds`, also each leaf's bound (none when the root is a leaf).
  void tagPages(CdxTag& t, std::vector<uint32_t>& interior, std::vector<uint32_t>& leaves,
                CdxLeafBounds* bounds = nullptr);
  // `leaves` in ascending offset order; throws when one appears twice.
  // `order`, when given, receives the place in `leaves` of each one.
  std::vector<uint32_t> sortedLeaves(CdxTag& t, const std::vector<uint32_t>& leaves,
                                     std::vector<uint32_t>* order = nullptr);
  // Calls `fn` for each leaf of `sorted` (ascending offsets): a cached leaf
  // as its node, any other as the page's bytes, read in large runs.
  void visitLeaves(CdxTag& t, const std::vector<uint32_t>& sorted,
                   const std::function<void(uint32_t offset, const CdxNode* cached, const uint8_t* page)>& fn);
  [[noreturn]] void damaged(const std::string& what) const;
  const Collation* collation() const { return options_.collation; }
  CdxPageCache& cache() { return cache_; }

 private:
  CdxIndex(std::string path, std::unique_ptr<platform::File> file, const Options& options);
  void loadDirectory();
  void beginScope(bool write);
  void endScope(bool write, bool failed);
  void refreshShared();
  void writeBack(CdxNode& n);
  // Throws unless `offset` is a whole page past the header and inside the file.
  void requirePage(uint32_t offset, const CdxTag& owner) const;
  // Reads the pages of `offsets` not cached yet into the cache.
  void cachePages(std::vector<uint32_t> offsets, const CdxTag& owner);
  void flushDirty();
  void dropCache();
  uint32_t appendPages(uint32_t n);
  void collectPages(CdxTag& t, std::vector<uint32_t>& out);
  std::unique_ptr<CdxTag> makeTag(uint32_t headerOffset, const std::string& name);

  std::string path_;
  std::unique_ptr<platform::File> file_;
  Options options_;
  CdxPageCache cache_;
  std::vector<NodePtr> dirty_;
  std::unordered_map<uint32_t, uint32_t> pendingFree_;  // freed page -> next free page
  std::unique_ptr<CdxTag> directory_;
  std::vector<std::unique_ptr<CdxTag>> tags_;
  uint64_t fileEnd_ = 0;
  // fileEnd_ matches the file as last read; otherwise the next shared scope asks the system again.
  bool fileEndKnown_ = false;
  uint32_t freeHead_ = 0;
  uint32_t version_ = 0;
  uint32_t seenFree_ = 0, seenVersion_ = 0;
  bool freeHeadDirty_ = false;
  bool changed_ = false;  // something written under the current write lock
  bool broken_ = false;
  bool overlay_ = false;  // opened by openOverlay
  bool durable_ = false;
  int depth_ = 0;
  bool writeLocked_ = false;
  uint64_t generation_ = 1;
  friend class CdxTag;
};

}  // namespace xbase
