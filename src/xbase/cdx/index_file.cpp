/*
 * Manages one open compound index: cached pages, tags, the free-page list and the header fields by
 * which processes sharing the file notice changes. Work runs inside read or write scopes, the
 * outermost of which takes the lock byte and refreshes state when the file is shared. Pages are
 * decoded into nodes on demand, changed in memory and marked dirty, then written when a shared
 * write scope ends or when an exclusively held index is flushed, though cache eviction can write
 * them earlier. The directory is itself a tag, with names as keys and header offsets as record
 * numbers, so the same tree code serves it.
 */
#include "xbase/cdx/index_file.h"

#include <algorithm>
#include <numeric>
#include <cstring>
#include <exception>
#include <functional>
#include <unordered_set>

#include "xbase/cdx/bulk_builder.h"
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"

namespace xbase {

namespace {

platform::OpenMode modeFor(const CdxIndex::Options& o) {
  using platform::OpenMode;
  if (o.shared) return o.readOnly ? OpenMode::SharedReadOnly : OpenMode::Shared;
  return o.readOnly ? OpenMode::ExclusiveReadOnly : OpenMode::Exclusive;
}

std::unique_ptr<platform::File> openFile(const std::string& path, platform::OpenMode mode) {
  auto r = platform::File::open(path, mode);
  if (r) return std::move(r.file);
  switch (r.status) {
    case platform::OpenStatus::NotFound: throw Error("open index", path, "file not found");
    case platform::OpenStatus::SharingViolation: throw Error("open index", path, "in use by another process");
    case platform::OpenStatus::AccessDenied: throw Error("open index", path, "access denied");
    default: throw Error("open index", path, r.message.empty() ? "cannot open" : r.message);
  }
}

}  // namespace

// Stores its arguments and reads nothing. Whoever constructs an index must still set the file end,
// free head and counter and call loadDirectory(), as fromFile() and createOver() do.
CdxIndex::CdxIndex(std::string path, std::unique_ptr<platform::File> file, const Options& options)
    : path_(std::move(path)), file_(std::move(file)), options_(options), cache_(options.cacheBytes) {}

// A failed final write is swallowed here because a destructor must not throw; a caller that needs
// to know calls close() itself.
CdxIndex::~CdxIndex() {
  try {
    close();
  } catch (...) {
  }
}

std::unique_ptr<CdxIndex> CdxIndex::open(const std::string& path, const Options& options) {
  return fromFile(path, openFile(path, modeFor(options)), options, false);
}

std::unique_ptr<CdxIndex> CdxIndex::fromFile(const std::string& path, std::unique_ptr<platform::File> file,
                                             const Options& options, bool overlay) {
  std::unique_ptr<CdxIndex> idx(new CdxIndex(path, std::move(file), options));
  idx->overlay_ = overlay;
  idx->fileEnd_ = idx->file_->size();
  // A header without a page after it cannot hold a directory: 1024 bytes are refused, while a
  // newly created index has 1536.
  if (idx->fileEnd_ <= kCdxHeaderSize)
    throw Error("open index", path, "file too short (" + std::to_string(idx->fileEnd_) + " bytes)");
  uint8_t head[8];
  if (idx->file_->readAt(4, head, 8) != 8) throw Error("open index", path, "cannot read the header");
  // The seen copies start equal to the current values. For a shared file this read happens without
  // the lock, but the read scope in loadDirectory() reads both fields again under it.
  idx->seenFree_ = idx->freeHead_ = getLe32(head);
  idx->seenVersion_ = idx->version_ = getBe32(head + 4);
  idx->loadDirectory();
  return idx;
}

namespace {
// An index file with an empty tag directory: its header and one root page.
std::vector<uint8_t> emptyIndexBytes() {
  std::vector<uint8_t> bytes(kCdxHeaderSize + kCdxPageSize);
  CdxTagHeader h;
  // The root page directly follows the header at offset 1024, which gives 1536 bytes in total.
  h.root = kCdxHeaderSize;
  h.keyLen = kCdxNameLen;
  h.options = kCdxOptCompact | kCdxOptCompound | kCdxOptStructure;
  h.encode(bytes.data());
  CdxNode root;
  root.keyLen = kCdxNameLen;
  cdxEncodeNode(root, bytes.data() + kCdxHeaderSize);
  return bytes;
}
}  // namespace

std::unique_ptr<CdxIndex> CdxIndex::create(const std::string& path, const Options& options) {
  {
    // The enclosing block ends the life of the creating handle before open() asks for the file
    // again in the mode the options call for.
    auto r = platform::File::open(path, platform::OpenMode::Create);
    if (!r) throw Error("create index", path, r.message.empty() ? "cannot create" : r.message);
    const std::vector<uint8_t> bytes = emptyIndexBytes();
    r.file->writeAt(0, bytes.data(), bytes.size());
    r.file->truncate(bytes.size());
  }
  return open(path, options);
}

std::unique_ptr<CdxIndex> CdxIndex::createOver(std::unique_ptr<CdxIndex> old) {
  const std::string path = old->path_;
  const Options options = old->options_;
  const bool overlay = old->overlay_;
  // Taking the handle out first means that destroying the old index finds no file, so it neither
  // flushes its changes over the new contents nor gives up the open file. Path, options and the
  // overlay flag are copied before that for the same reason.
  std::unique_ptr<platform::File> file = std::move(old->file_);
  old.reset();
  const std::vector<uint8_t> bytes = emptyIndexBytes();
  file->writeAt(0, bytes.data(), bytes.size());
  file->truncate(bytes.size());
  std::unique_ptr<CdxIndex> idx(new CdxIndex(path, std::move(file), options));
  idx->overlay_ = overlay;
  idx->fileEnd_ = idx->file_->size();
  idx->seenFree_ = idx->freeHead_ = 0;
  idx->seenVersion_ = idx->version_ = 0;
  idx->loadDirectory();
  return idx;
}

// Gives a private working view: writes go to memory, or to the shadow file if a path is given, and
// the overlay flag makes close() abandon them instead of completing them.
std::unique_ptr<CdxIndex> CdxIndex::openOverlay(const std::string& path, const Options& options,
                                                 platform::OpenMode fileMode, const std::string& shadowPath) {
  if (options.shared || options.readOnly)
    throw Error("open index", path, "an overlay is worked privately, neither shared nor read-only");
  auto file = openFile(path, fileMode);
  if (shadowPath.empty()) {
    file->divertWritesToMemory();
  } else {
    auto shadow = platform::File::open(shadowPath, platform::OpenMode::Create);
    if (!shadow) throw Error("create index", shadowPath, shadow.message.empty() ? "cannot create" : shadow.message);
    file->divertWrites(std::move(shadow.file));
  }
  return fromFile(path, std::move(file), options, true);
}

// Drops the handle without flushing, so changes still in the cache are lost. Later calls to
// close() or flush() find no file and do nothing.
void CdxIndex::abandon() {
  if (!file_) return;
  if (file_->diverted()) file_->abandonDiversion();
  file_.reset();
}

void CdxIndex::divertWrites(const std::string& shadowPath) {
  if (!file_ || options_.shared || options_.readOnly)
    throw Error("divert index writes", path_, "only an index held exclusively for writing can divert its writes");
  // Changes made so far must reach the index file itself before the diversion starts; only later
  // writes belong in the shadow file, which close() completes after a successful flush.
  flush();
  auto r = platform::File::open(shadowPath, platform::OpenMode::Create);
  if (!r) throw Error("create index", shadowPath, r.message.empty() ? "cannot create" : r.message);
  file_->divertWrites(std::move(r.file));
}

// Cuts to ten characters first and trims afterwards, since the cut can leave a trailing space:
// "sales tax total" becomes "sales tax " and then "SALES TAX".
std::string CdxIndex::tagNameFor(std::string_view name) {
  std::string n(name.substr(0, kCdxNameLen));
  while (!n.empty() && n.back() == ' ') n.pop_back();
  return upper(n);
}

// An exact match, ignoring case, wins over the shortened form. The returned pointer belongs to
// tags_ and dies when the tag is dropped or the directory is loaded again.
CdxTag* CdxIndex::findTag(std::string_view name) {
  for (auto& t : tags_)
    if (equalsNoCase(t->name(), name)) return t.get();
  // A longer name finds the tag it was shortened to.
  if (name.size() > kCdxNameLen) {
    const std::string shortName = tagNameFor(name);
    for (auto& t : tags_)
      if (t->name() == shortName) return t.get();
  }
  return nullptr;
}

void CdxIndex::damaged(const std::string& what) const { throw Error("read index", path_, what); }

std::unique_ptr<CdxTag> CdxIndex::makeTag(uint32_t headerOffset, const std::string& name) {
  uint8_t buf[kCdxHeaderSize];
  if (file_->readAt(headerOffset, buf, kCdxHeaderSize) != kCdxHeaderSize)
    damaged("tag " + name + ": header at " + std::to_string(headerOffset) + " lies outside the file");
  CdxTagHeader h = CdxTagHeader::decode(buf, path_, headerOffset);
  // The key type comes from the keyType function in the options, given the expression and key
  // length; without one the keys count as character keys. The length tests below catch a type that
  // cannot fit the stored keys.
  CdxKeyType type = CdxKeyType::Character;
  if (options_.keyType) type = options_.keyType(h.keyExpr, h.keyLen);
  if ((type == CdxKeyType::Numeric || type == CdxKeyType::Date) && h.keyLen != 8)
    damaged("tag " + name + ": key length " + std::to_string(h.keyLen) + " does not suit a numeric or date key");
  if (type == CdxKeyType::Logical && h.keyLen != 1)
    damaged("tag " + name + ": key length " + std::to_string(h.keyLen) + " does not suit a logical key");
  auto t = std::make_unique<CdxTag>(*this, headerOffset, name, type);
  t->setHeader(h);
  return t;
}

void CdxIndex::loadHeader(CdxTag& t) {
  uint8_t buf[kCdxHeaderSize];
  if (file_->readAt(t.headerOffset(), buf, kCdxHeaderSize) != kCdxHeaderSize)
    damaged("tag " + t.name() + ": header lies outside the file");
  CdxTagHeader h = CdxTagHeader::decode(buf, path_, t.headerOffset());
  // A reload is held to the key length known before, because makeTag() matched the key type
  // against that length. A nonzero length marks a header that was present earlier even if it has
  // since been invalidated.
  if (t.headerLoaded_ || t.header_.keyLen) {
    if (h.keyLen != t.header_.keyLen) damaged("tag " + t.name() + ": key length changed under us");
  }
  t.header_ = h;
  t.headerLoaded_ = true;
}

void CdxIndex::loadDirectory() {
  ReadScope scope(*this);
  directory_ = std::make_unique<CdxTag>(*this, 0, "", CdxKeyType::Character);
  directory_->header();
  if (directory_->keyLen() != kCdxNameLen)
    damaged("tag directory: key length " + std::to_string(directory_->keyLen()) + " instead of 10");
  std::vector<std::pair<uint32_t, std::string>> found;
  std::unordered_set<uint32_t> seen;
  CdxPos p = directory_->firstPos();
  std::string key;
  uint32_t offset = 0;
  for (bool ok = p.valid(); ok; ok = directory_->nextPos(p)) {
    directory_->entryAt(p, key, offset);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\0')) key.pop_back();
    // A tag header needs 1024 bytes from its offset: 2048 in a file of 2560 bytes is refused, as
    // the header would end at 3072. Offset 0 is the directory's own header.
    if (offset == 0 || offset % kCdxPageSize != 0 || offset + kCdxHeaderSize > fileEnd_)
      damaged("tag " + key + ": header offset " + std::to_string(offset) + " is not a page inside the file");
    if (!seen.insert(offset).second) damaged("tag directory lists header " + std::to_string(offset) + " twice");
    found.emplace_back(offset, key);
  }
  // Sorting the pairs puts the tags in order of header offset, not of name; createTag() keeps the
  // same order.
  std::sort(found.begin(), found.end());
  tags_.clear();
  for (auto& [off, name] : found) {
    auto t = makeTag(off, name);
    if (t->header().root + kCdxPageSize > fileEnd_)
      damaged("tag " + name + ": root page " + std::to_string(t->header().root) + " lies outside the file");
    tags_.push_back(std::move(t));
  }
}

// ---------------------------------------------------------------------------
// Lock scopes and the sharing protocol

CdxIndex::ReadScope::ReadScope(CdxIndex& f) : f_(f) { f_.beginScope(false); }
CdxIndex::ReadScope::~ReadScope() {
  try {
    f_.endScope(false, std::uncaught_exceptions() > 0);
  } catch (...) {
  }
}

CdxIndex::WriteScope::WriteScope(CdxIndex& f) : f_(f), uncaught_(std::uncaught_exceptions()) {
  f_.beginScope(true);
}
// Allowed to throw because leaving a shared write scope writes the changes, and a failure there
// has to reach the caller.
CdxIndex::WriteScope::~WriteScope() noexcept(false) {
  // Compared with the count taken at construction, so a scope opened while another exception is
  // already unwinding does not count as failed: one in flight before and one after is a normal
  // end. When it did fail, errors from endScope() are swallowed, as a second exception during
  // unwinding would end the program.
  const bool failing = std::uncaught_exceptions() > uncaught_;
  if (failing) {
    try {
      f_.endScope(true, true);
    } catch (...) {
    }
    return;
  }
  f_.endScope(true, false);
}

void CdxIndex::beginScope(bool write) {
  if (broken_) throw Error("use index", path_, "an earlier error left the index unusable; rebuild it");
  if (write && options_.readOnly) throw Error("write index", path_, "the index is open read-only");
  // Nested scopes just count. On a shared file a write scope cannot open inside a read scope,
  // because the lock held is a shared one and is not upgraded.
  if (depth_ > 0) {
    if (write && options_.shared && !writeLocked_)
      throw Error("write index", path_, "a change was attempted while only reading");
    ++depth_;
    return;
  }
  if (options_.shared) {
    file_->lock(kCdxLockOffset, 1, write ? platform::LockKind::Exclusive : platform::LockKind::Shared);
    // If the refresh fails, the depth is still 0 and the scope object was not constructed, so no
    // endScope() follows; the lock has to be released here.
    try {
      refreshShared();
    } catch (...) {
      file_->unlock(kCdxLockOffset, 1);
      throw;
    }
  }
  writeLocked_ = write;
  changed_ = false;
  depth_ = 1;
}

void CdxIndex::endScope(bool write, bool failed) {
  (void)write;
  if (--depth_ > 0) return;
  if (failed) {
    // Appended pages may have moved fileEnd_ past the real end of the file, so the next shared
    // scope must measure it again.
    fileEndKnown_ = false;
    if (changed_) {
      dropCache();
      // The dropped cache may also have held unwritten changes from earlier exclusive scopes, so
      // memory and file can no longer be reconciled. In shared mode earlier scopes have already
      // written theirs, and the index stays usable.
      if (!options_.shared) broken_ = true;
    }
    if (options_.shared) file_->unlock(kCdxLockOffset, 1);
    return;
  }
  if (options_.shared) {
    try {
      if (writeLocked_ && changed_) {
        fileEndKnown_ = false;
        // Pages go out before the raised counter, all under the exclusive lock. If the counter
        // goes from 41 to 42, a process that last saw 41 drops its cached pages at its next
        // outermost scope.
        flushDirty();
        ++version_;
        uint8_t head[8];
        putLe32(head, freeHead_);
        putBe32(head + 4, version_);
        file_->writeAt(4, head, 8);
        freeHeadDirty_ = false;
        // Without updating the seen values, the next scope here would take this process's own
        // change for a foreign one and drop a valid cache.
        seenFree_ = freeHead_;
        seenVersion_ = version_;
      }
    } catch (...) {
      dropCache();
      file_->unlock(kCdxLockOffset, 1);
      throw;
    }
    file_->unlock(kCdxLockOffset, 1);
  }
  changed_ = false;
  // Evicted dirty pages are written as they go; drop them from the dirty
  // list too, or it would keep every page changed since the last flush alive.
  if (cache_.trim([this](CdxNode& n) { writeBack(n); }))
    std::erase_if(dirty_, [](const NodePtr& n) { return !n->dirty; });
}

// Runs under the lock at the start of an outermost shared scope. Eight header bytes decide whether
// the cached pages may be kept: they may while both the free head and the counter match the last
// values seen.
void CdxIndex::refreshShared() {
  uint8_t head[8];
  if (file_->readAt(4, head, 8) != 8) damaged("cannot read the header");
  const uint32_t f = getLe32(head), v = getBe32(head + 4);
  // The size can only have moved if some writer bumped the counter or moved the free head.
  if (!fileEndKnown_ || f != seenFree_ || v != seenVersion_) {
    fileEnd_ = file_->size();
    fileEndKnown_ = true;
  }
  if (f != seenFree_ || v != seenVersion_) {
    dropCache();
    seenFree_ = f;
    seenVersion_ = v;
  }
  freeHead_ = f;
  version_ = v;
}

// Discards pending page changes, freed-page links and header edits without writing them, so a
// caller that wants them kept flushes first, as trim() does. The free head is left alone here; for
// a shared file refreshShared() sets it again from the header.
void CdxIndex::dropCache() {
  cache_.clear();
  // dirty_ is not necessarily the last owner of a node, so the flag is cleared on the node itself.
  for (auto& n : dirty_) n->dirty = false;
  dirty_.clear();
  pendingFree_.clear();
  freeHeadDirty_ = false;
  if (directory_) directory_->invalidate();
  for (auto& t : tags_) {
    t->invalidate();
    t->headerDirty_ = false;
  }
  ++generation_;
}

// ---------------------------------------------------------------------------
// Pages

CdxIndex::NodePtr CdxIndex::node(uint32_t offset, const CdxTag& owner) {
  const uint16_t K = owner.header_.keyLen;
  // A cached node was decoded with its owner's key length and trailing character. If another tag
  // with different values arrives at the same page, the entries would mean something else, hence
  // the error.
  if (const NodePtr* n = cache_.find(offset)) {
    if ((*n)->keyLen != K || (*n)->trailChar != owner.trailChar())
      damaged("page " + std::to_string(offset) + " is claimed by two tags");
    return *n;
  }
  requirePage(offset, owner);
  uint8_t page[kCdxPageSize];
  if (file_->readAt(offset, page, kCdxPageSize) != kCdxPageSize)
    damaged("tag " + owner.name() + ": page " + std::to_string(offset) + " cut short");
  NodePtr n = cache_.takeSpare();
  if (!n) n = std::make_shared<CdxNode>();
  cdxDecodeNode(page, offset, K, owner.trailChar(), path_, *n);
  // Inserted after decoding succeeded, so a page that fails to decode does not stay in the cache.
  cache_.insert(n);
  return n;
}

void CdxIndex::cachePages(std::vector<uint32_t> offsets, const CdxTag& owner) {
  // Pages already cached must be left out, as decoding them again from the file would replace
  // nodes that may hold unwritten changes.
  std::erase_if(offsets, [&](uint32_t off) { return cache_.find(off) != nullptr; });
  // A lone page is left to node(), which reads just that one.
  if (offsets.size() < 2) return;
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  // Pages this close together come in one read, up to this much at a time:
  // one large copy costs less than a system call per page.
  constexpr uint32_t kMaxGap = 64u << 10;
  constexpr size_t kRunBytes = size_t{1} << 20;
  const uint16_t K = owner.header_.keyLen;
  std::vector<uint8_t> run;
  for (size_t i = 0; i < offsets.size();) {
    const uint32_t from = offsets[i];
    requirePage(from, owner);
    size_t end = i + 1;
    // Offsets 4096 and 8192 come in one read of 4608 bytes, while 200192 lies 192000 bytes further
    // on and starts a new run. A misaligned offset or one past the end also ends the run, so it
    // becomes the next start and requirePage() reports it.
    while (end < offsets.size() && offsets[end] - offsets[end - 1] <= kMaxGap &&
           offsets[end] + size_t{kCdxPageSize} - from <= kRunBytes && offsets[end] + uint64_t{kCdxPageSize} <= fileEnd_ &&
           offsets[end] % kCdxPageSize == 0)
      ++end;
    run.resize(offsets[end - 1] + size_t{kCdxPageSize} - from);
    const size_t got = file_->readAt(from, run.data(), run.size());
    // A page cut short is left out: node() reads it again and reports it.
    for (; i < end && offsets[i] - from + size_t{kCdxPageSize} <= got; ++i) {
      NodePtr n = cache_.takeSpare();
      if (!n) n = std::make_shared<CdxNode>();
      cdxDecodeNode(run.data() + (offsets[i] - from), offsets[i], K, owner.trailChar(), path_, *n);
      cache_.insert(n);
    }
    i = end;
  }
}

// A node page lies after the directory header, on a 512-byte boundary and wholly before fileEnd_.
// The sum is taken in 64 bits because 0xFFFFFE00 + 512 would wrap to 0 in 32.
void CdxIndex::requirePage(uint32_t offset, const CdxTag& owner) const {
  if (offset < kCdxHeaderSize || offset % kCdxPageSize != 0 || offset + uint64_t{kCdxPageSize} > fileEnd_)
    damaged("tag " + owner.name() + ": page pointer " + std::to_string(offset) + " is not a page inside the file");
}

CdxIndex::NodePtr CdxIndex::newNode(const CdxTag& owner, uint16_t type) {
  NodePtr n = cache_.takeSpare();
  // A spare node still carries its former contents and has to be cleared before reuse.
  if (n) n->reset();
  else n = std::make_shared<CdxNode>();
  n->offset = allocatePage();
  n->type = type;
  n->keyLen = owner.header_.keyLen;
  n->trailChar = owner.trailChar();
  // Must come before markDirty(), which ignores a node the cache does not hold.
  cache_.insert(n);
  markDirty(*n);
  return n;
}

// The dirty flag keeps a node from entering dirty_ twice. The list shares ownership, so a changed
// node lives on until it has been written.
void CdxIndex::markDirty(CdxNode& n) {
  changed_ = true;
  cache_.recost(n);
  if (n.dirty) return;
  const NodePtr* p = cache_.find(n.offset);
  if (!p || p->get() != &n) return;  // a freed page: nothing to write
  n.dirty = true;
  dirty_.push_back(*p);
}

uint32_t CdxIndex::appendPages(uint32_t n) {
  // Rounds a ragged end up to a page boundary: with fileEnd_ at 1540, two pages start at 2048 and
  // move the end to 3072. Nothing is written here; the file grows when the pages are. The limit
  // keeps offsets within 32 bits and below kCdxNoPage.
  const uint64_t off = (fileEnd_ + kCdxPageSize - 1) / kCdxPageSize * kCdxPageSize;
  if (off + uint64_t{n} * kCdxPageSize > 0xFFFFFE00u) throw Error("write index", path_, "index file too large");
  fileEnd_ = off + uint64_t{n} * kCdxPageSize;
  changed_ = true;
  return static_cast<uint32_t>(off);
}

// Takes the head of the free list before growing the file: with head 4096 linking to 2048, it
// returns 4096 and 2048 becomes the head.
uint32_t CdxIndex::allocatePage() {
  changed_ = true;
  if (freeHead_ == 0 || freeHead_ == kCdxNoPage) return appendPages(1);
  const uint32_t off = freeHead_;
  const uint32_t next = nextFreePage(off);
  // The page is in use again; if its pending link stayed, flushDirty() would write a free-page
  // image over the new contents.
  pendingFree_.erase(off);
  // The link is checked before it becomes the head, so a bad pointer or a page linking to itself
  // stops here and not at a later allocation.
  if (next != 0 && next != kCdxNoPage &&
      (next < kCdxHeaderSize || next % kCdxPageSize != 0 || next + uint64_t{kCdxPageSize} > fileEnd_ || next == off))
    damaged("free list entry " + std::to_string(off) + " points at " + std::to_string(next));
  freeHead_ = next;
  freeHeadDirty_ = true;
  cache_.erase(off);
  return off;
}

uint32_t CdxIndex::nextFreePage(uint32_t offset) {
  if (offset < kCdxHeaderSize || offset % kCdxPageSize != 0 || offset + uint64_t{kCdxPageSize} > fileEnd_)
    damaged("free list points at " + std::to_string(offset) + ", not a page inside the file");
  // The link of a page freed since the last write exists in memory alone; the file still holds the
  // page's old contents at that offset.
  auto it = pendingFree_.find(offset);
  if (it != pendingFree_.end()) return it->second;
  uint8_t b[4];
  if (file_->readAt(offset, b, 4) != 4) damaged("free page " + std::to_string(offset) + " cut short");
  return getLe32(b);
}

// Pushes the page onto the front of the list in memory: with head 2048, freeing 4096 records 4096
// -> 2048 and makes 4096 the head. The link reaches the file in flushDirty().
void CdxIndex::freePage(uint32_t offset) {
  forgetPage(offset);
  pendingFree_[offset] = freeHead_;
  freeHead_ = offset;
  freeHeadDirty_ = true;
  changed_ = true;
}

void CdxIndex::writeRawPage(uint32_t offset, const uint8_t* page) { writeRawPages(offset, page, 1); }

// Writes at once and past the cache, so a decoded node for the same offset would keep its old
// contents.
void CdxIndex::writeRawPages(uint32_t offset, const uint8_t* pages, size_t count) {
  changed_ = true;
  file_->writeAt(offset, pages, count * kCdxPageSize);
}

void CdxIndex::forgetPage(uint32_t offset) {
  // The node may still be listed in dirty_, where flushDirty() would write it over a page that now
  // serves another purpose. Clearing the flag makes it skip the node.
  if (const NodePtr* n = cache_.find(offset)) (*n)->dirty = false;
  cache_.erase(offset);
}

void CdxIndex::writeBack(CdxNode& n) {
  uint8_t page[kCdxPageSize];
  cdxEncodeNode(n, page);
  file_->writeAt(n.offset, page, kCdxPageSize);
  n.dirty = false;
}

// Only marks the header; flushDirty() encodes and writes it.
void CdxIndex::writeHeader(CdxTag& t) {
  t.headerDirty_ = true;
  changed_ = true;
}

void CdxIndex::flushDirty() {
  for (auto& n : dirty_)
    if (n->dirty) writeBack(*n);
  dirty_.clear();
  uint8_t page[kCdxPageSize];
  for (auto& [off, next] : pendingFree_) {
    // A free page is written as zeros with the offset of the next free page in its first four
    // bytes, little-endian, as nextFreePage() reads it back.
    std::memset(page, 0, sizeof page);
    putLe32(page, next);
    file_->writeAt(off, page, kCdxPageSize);
  }
  pendingFree_.clear();
  auto writeTagHeader = [&](CdxTag& t) {
    if (!t.headerDirty_) return;
    uint8_t buf[kCdxHeaderSize];
    CdxTagHeader h = t.header_;
    // The directory header shares its bytes with the free head and the counter, whose current
    // values live in the index and not in the tag's header. Writing the tag's own copy would put
    // old values back.
    if (t.headerOffset() == 0) {
      h.freeHead = freeHead_;
      h.version = version_;
    }
    h.encode(buf);
    file_->writeAt(t.headerOffset(), buf, kCdxHeaderSize);
    t.headerDirty_ = false;
  };
  if (directory_) writeTagHeader(*directory_);
  for (auto& t : tags_) writeTagHeader(*t);
  // In shared mode endScope() writes the free head together with the counter, so here it is
  // written for exclusive use alone.
  if (!options_.shared && freeHeadDirty_) {
    uint8_t b[4];
    putLe32(b, freeHead_);
    file_->writeAt(4, b, 4);
    freeHeadDirty_ = false;
  }
}

void CdxIndex::flush() {
  if (!file_ || options_.readOnly || broken_) return;
  if (options_.shared) return;  // written at the end of every write scope
  // Tags settle before the dirty pages are written, so that whatever this changes is still
  // included.
  for (auto& t : tags_) t->settle();
  flushDirty();
}

void CdxIndex::trim(bool keepScratch, bool closesSoon) {
  // Works only between scopes on an exclusively held, writable index, since it empties the cache
  // that running operations use. The flush must come first because dropCache() discards unwritten
  // changes.
  if (!file_ || options_.readOnly || broken_ || options_.shared || depth_ > 0) return;
  flush();
  // Written out for a close soon: the disk can start on it meanwhile.
  if (durable_ && closesSoon) file_->startFlush();
  dropCache();
  for (auto& t : tags_) t->releaseMemory();
  if (!keepScratch) CdxTag::releaseScratch();
}

void CdxIndex::close() {
  if (!file_) return;
  if (overlay_) {
    abandon();
    return;
  }
  // The error is held back until the handle is released, so the file is closed even when the last
  // write fails, and a second close() does nothing. A broken index is neither flushed nor has its
  // diversion completed.
  std::exception_ptr err;
  try {
    flush();
    // A diverted index is complete only once flushed without a fault.
    if (file_->diverted() && !broken_) file_->completeDiversion();
    else if (durable_ && !options_.readOnly && !broken_) file_->flush();
  } catch (...) {
    err = std::current_exception();
  }
  file_.reset();
  if (err) std::rethrow_exception(err);
}

// ---------------------------------------------------------------------------
// Tags

void CdxIndex::collectPages(CdxTag& t, std::vector<uint32_t>& out) {
  std::vector<uint32_t> level{t.header().root};
  std::unordered_set<uint32_t> seen;
  while (!level.empty()) {
    std::vector<uint32_t> next;
    for (uint32_t off : level) {
      // Besides ending loops, this protects dropTag(), which frees the pages listed here: a page
      // listed twice would enter the free list twice.
      if (!seen.insert(off).second) damaged("tag " + t.name() + ": page " + std::to_string(off) + " reached twice");
      auto n = node(off, t);
      out.push_back(off);
      if (!n->leaf()) next.insert(next.end(), n->children.begin(), n->children.end());
    }
    level.swap(next);
  }
}

void CdxIndex::tagPages(CdxTag& t, std::vector<uint32_t>& interior, std::vector<uint32_t>& leaves,
                        CdxLeafBounds* bounds) {
  // The interior levels name every leaf, level by level down from the root
  // (the tree is balanced, so the first page of a level tells its kind).
  interior.clear();
  auto children = [&](const std::vector<uint32_t>& parents) {
    // Loads the level's pages in large reads, so the node() calls below mostly find them cached.
    cachePages(parents, t);
    std::vector<uint32_t> out;
    for (uint32_t off : parents) {
      auto n = node(off, t);
      if (n->leaf()) damaged("tag " + t.name() + ": leaves at two depths");
      if (n->count() == 0) damaged("tag " + t.name() + ": empty interior page at " + std::to_string(off));
      interior.push_back(off);
      out.insert(out.end(), n->children.begin(), n->children.end());
      // Damage must not make the list grow without end.
      if (out.size() > pageLimit()) damaged("tag " + t.name() + ": interior pages loop");
    }
    return out;
  };
  leaves.assign(1, t.header().root);
  size_t levelAbove = interior.size();  // where the pages just above the leaves start
  for (size_t visited = 0; !node(leaves.front(), t)->leaf();) {
    // Ends up at the start of the lowest interior level. For a root with three interior children
    // above the leaves it is first 0, then 1, and entries 1 to 3 of interior lie directly above
    // the leaves.
    levelAbove = interior.size();
    leaves = children(leaves);
    if ((visited += leaves.size()) > pageLimit()) damaged("tag " + t.name() + ": interior pages loop");
  }
  if (!bounds) return;
  const uint16_t K = t.header_.keyLen;
  bounds->keys.clear();
  bounds->recnos.clear();
  // The root is itself a leaf, so no interior entries exist to take bounds from and the lists stay
  // empty.
  if (levelAbove == interior.size()) return;
  bounds->keys.reserve(leaves.size() * K);
  bounds->recnos.reserve(leaves.size());
  for (size_t i = levelAbove; i < interior.size(); ++i) {
    auto n = node(interior[i], t);
    // Entries of the lowest interior level run parallel to the leaves: bound i holds the last key
    // and record number of leaves[i]. With 10-byte keys, the key for leaves[1] occupies bytes 10
    // to 19.
    bounds->keys.insert(bounds->keys.end(), n->keys.begin(), n->keys.end());
    bounds->recnos.insert(bounds->recnos.end(), n->recnos.begin(), n->recnos.end());
  }
}

std::vector<uint32_t> CdxIndex::sortedLeaves(CdxTag& t, const std::vector<uint32_t>& leaves,
                                             std::vector<uint32_t>* order) {
  // Sorts positions instead of offsets so the caller can find its way back to tree order: leaves
  // 4096, 1024, 2048 give positions 1, 2, 0 and offsets 1024, 2048, 4096.
  std::vector<uint32_t> at(leaves.size());
  std::iota(at.begin(), at.end(), 0u);
  std::sort(at.begin(), at.end(), [&](uint32_t a, uint32_t b) { return leaves[a] < leaves[b]; });
  std::vector<uint32_t> sorted(leaves.size());
  for (size_t j = 0; j < at.size(); ++j) sorted[j] = leaves[at[j]];
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    damaged("tag " + t.name() + ": a leaf is reached twice");
  if (order) *order = std::move(at);
  return sorted;
}

void CdxIndex::visitLeaves(CdxTag& t, const std::vector<uint32_t>& sorted,
                           const std::function<void(uint32_t offset, const CdxNode* cached, const uint8_t* page)>& fn) {
  // Cached leaves are taken as they are: some are newer than the file, and
  // pages added since the last flush lie past its end.
  auto visitCached = [&](uint32_t offset) {
    const NodePtr* cached = cache_.find(offset);
    if (!cached) return false;
    if (!(*cached)->leaf()) damaged("tag " + t.name() + ": leaves at two depths");
    fn(offset, cached->get(), nullptr);
    return true;
  };
  // The callback gets either a cached node or raw page bytes, the other pointer being null. The
  // bytes lie in this buffer, which the next run overwrites, so they are valid only during the
  // call.
  constexpr size_t kRunBytes = size_t{1} << 20;
  std::vector<uint8_t> run;
  size_t i = 0;
  while (i < sorted.size()) {
    if (visitCached(sorted[i])) {
      ++i;
      continue;
    }
    const uint32_t from = sorted[i];
    requirePage(from, t);
    size_t end = i + 1;
    while (end < sorted.size() && sorted[end] + uint64_t{kCdxPageSize} - from <= kRunBytes &&
           sorted[end] + uint64_t{kCdxPageSize} <= fileEnd_ && sorted[end] % kCdxPageSize == 0)
      ++end;
    const size_t bytes = sorted[end - 1] + size_t{kCdxPageSize} - from;
    run.resize(bytes);
    const size_t got = file_->readAt(from, run.data(), bytes);
    for (; i < end; ++i) {
      // Only the first page of the run was looked up before the read. A later one may be cached
      // with changes newer than the bytes just read, so the cache is asked again.
      if (visitCached(sorted[i])) continue;
      if (sorted[i] - from + size_t{kCdxPageSize} > got)
        damaged("tag " + t.name() + ": page " + std::to_string(sorted[i]) + " cut short");
      fn(sorted[i], nullptr, run.data() + (sorted[i] - from));
    }
  }
}

void CdxIndex::forEachLeaf(CdxTag& t, const std::function<void(const CdxNode&)>& fn) {
  std::vector<uint32_t> interior, leaves;
  tagPages(t, interior, leaves);
  // One node is reused for the uncached leaves, so the callback must not keep the reference.
  // Leaves arrive in file order, not in key order.
  CdxNode scratch;
  const uint16_t K = t.header_.keyLen;
  visitLeaves(t, sortedLeaves(t, leaves), [&](uint32_t offset, const CdxNode* cached, const uint8_t* page) {
    if (cached) return fn(*cached);
    cdxDecodeNode(page, offset, K, t.trailChar(), path_, scratch);
    if (!scratch.leaf()) damaged("tag " + t.name() + ": leaves at two depths");
    fn(scratch);
  });
}

void CdxIndex::dropTag(std::string_view name) {
  WriteScope scope(*this);
  CdxTag* t = findTag(name);
  if (!t) throw Error("delete tag", path_, "no tag named " + std::string(name));
  std::vector<uint32_t> pages;
  // Collected before anything is changed, so a tree that proves damaged raises its error while
  // directory and free list are still untouched.
  collectPages(*t, pages);
  const std::string key = cdxCharacterKey(t->name(), kCdxNameLen);
  directory_->remove(key, t->headerOffset());
  for (uint32_t off : pages) freePage(off);
  freePage(t->headerOffset());
  freePage(t->headerOffset() + kCdxPageSize);
  // Destroys the tag object, after which t and other pointers to it are invalid; its offset and
  // name had to be used before this.
  tags_.erase(std::find_if(tags_.begin(), tags_.end(), [&](auto& p) { return p.get() == t; }));
  touch();
}

CdxTag& CdxIndex::createTag(const TagSpec& spec, CdxKeyBuffer& keys, uint32_t maxRecno) {
  WriteScope scope(*this);
  const std::string name = tagNameFor(spec.name);
  if (name.empty()) throw Error("create tag", path_, "empty tag name");
  if (spec.keyLen == 0 || spec.keyLen > kCdxMaxKeyLen)
    throw Error("create tag", path_, "key length " + std::to_string(spec.keyLen) + " outside 1..240");
  if ((spec.type == CdxKeyType::Numeric || spec.type == CdxKeyType::Date) && spec.keyLen != 8)
    throw Error("create tag", path_, "numeric and date keys are 8 bytes");
  if (spec.type == CdxKeyType::Logical && spec.keyLen != 1)
    throw Error("create tag", path_, "logical keys are 1 byte");
  if (spec.keyExpr.size() + spec.forExpr.size() > 510)
    throw Error("create tag", path_, "key and FOR expressions longer than 510 characters");
  if (keys.keyLen() != spec.keyLen) throw Error("create tag", path_, "keys of the wrong length");
  // Replaces a tag of the same name, but only after the checks above, so a refused request leaves
  // the old tag in place. The pages it frees are available to later allocations in the same scope.
  if (findTag(name)) dropTag(name);

  CdxTagHeader h;
  h.keyLen = spec.keyLen;
  h.options = static_cast<uint8_t>(kCdxOptCompact | kCdxOptCompound | (spec.unique ? kCdxOptUnique : 0) |
                                   (spec.forExpr.empty() ? 0 : kCdxOptFor));
  h.descending = spec.descending;
  h.keyExpr = spec.keyExpr;
  h.forExpr = spec.forExpr;
  // A header needs two adjoining pages, while the free list hands out single ones, so it goes at
  // the end of the file.
  const uint32_t headerOffset = appendPages(2);
  auto tag = std::make_unique<CdxTag>(*this, headerOffset, name, spec.type);
  tag->setHeader(h);
  keys.sort(*tag, spec.unique);
  const uint32_t root = cdxBulkBuild(*this, *tag, keys, maxRecno);
  tag->setRoot(root);
  // The entry is added once the tree is built and its root is set, with the name padded to ten
  // bytes as the key and the header offset as the record number.
  directory_->insert(cdxCharacterKey(name, kCdxNameLen), headerOffset);
  tags_.push_back(std::move(tag));
  std::sort(tags_.begin(), tags_.end(), [](auto& a, auto& b) { return a->headerOffset() < b->headerOffset(); });
  touch();
  // Looked up again by name because the local pointer was moved into tags_.
  return *findTag(name);
}

}  // namespace xbase
