/*
 * Turns index pages into CdxNode objects and back, and keeps a leaf's packed size known while its
 * keys change. In a leaf, the packed entries grow up from byte 24, while the key bytes that are
 * neither shared nor trail grow down from the page end. cdxDecodeNode rebuilds full padded keys,
 * the node methods edit them and adjust fragBytes, cdxLeafFits judges the result and cdxEncodeNode
 * packs it again. CdxLeafReader walks a leaf key by key without building a node.
 */
#include "xbase/cdx/page_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "xbase/core/error.h"

namespace xbase {

namespace {

std::string hexOffset(uint32_t v) {
  static const char* digits = "0123456789ABCDEF";
  std::string s = "0x";
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    unsigned d = (v >> shift) & 0xF;
    if (d || started || shift == 0) {
      s += digits[d];
      started = true;
    }
  }
  return s;
}

[[noreturn]] void corrupt(std::string_view file, uint32_t offset, const std::string& what) {
  throw Error("read index", std::string(file), "damaged page at " + hexOffset(offset) + ": " + what);
}

inline void copyWord(uint8_t* to, const uint8_t* from) {
  uint64_t w;
  std::memcpy(&w, from, 8);
  std::memcpy(to, &w, 8);
}

// A leaf's entry layout as its header gives it, checked against its count.
CdxLeafLayout leafLayout(const uint8_t* page, uint16_t count, uint32_t offset, std::string_view file) {
  CdxLeafLayout l;
  l.recMask = getLe32(page + 14);
  l.dupMask = page[18];
  l.trailMask = page[19];
  l.recBits = page[20];
  l.dupBits = page[21];
  const uint8_t trailBits = page[22];
  l.bytes = page[23];
  // The three fields must fill the entry exactly, such as 16 + 4 + 4 bits for 3 bytes. Record
  // numbers are held in 32 bits, so a wider field is refused.
  if (l.bytes < 1 || l.bytes > 8 || static_cast<unsigned>(l.recBits + l.dupBits + trailBits) != 8u * l.bytes ||
      l.recBits > 32)
    corrupt(file, offset, "inconsistent leaf bit widths");
  if (static_cast<uint32_t>(count) * l.bytes > kCdxLeafPool) corrupt(file, offset, "too many keys in a leaf");
  // A shift by 64 is undefined, so the 8-byte entry gets its mask separately.
  l.entryMask = l.bytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * l.bytes)) - 1;
  return l;
}
}  // namespace

// Bits needed to hold any count from 0 to keyLen: 10 needs 4, 240 needs 8.
uint8_t cdxCountBits(uint16_t keyLen) {
  uint8_t bits = 0;
  for (uint32_t v = keyLen; v; v >>= 1) ++bits;
  return bits;
}

// Starts at 3 bytes and widens until maxRecno fits beside the two counts. A 10-byte key takes 8
// bits for them, leaving 16 in 3 bytes, enough up to record 65535; record 70000 needs 4 bytes.
// Testing recBits against 32 first keeps the shift defined.
uint8_t cdxRecBytesFor(uint16_t keyLen, uint32_t maxRecno) {
  const uint32_t dupTrail = 2u * cdxCountBits(keyLen);
  uint8_t bytes = 3;
  while (bytes < 8) {
    const uint32_t recBits = 8u * bytes - dupTrail;
    if (recBits >= 32 || maxRecno <= ((1u << recBits) - 1)) break;
    ++bytes;
  }
  return bytes;
}

uint8_t cdxPutLeafLayout(uint8_t* page, uint16_t keyLen, uint8_t bytes) {
  const uint8_t bits = cdxCountBits(keyLen);
  const uint8_t recBits = static_cast<uint8_t>(8 * bytes - 2 * bits);
  putLe32(page + 14, recBits >= 32 ? 0xFFFFFFFFu : (1u << recBits) - 1);
  page[18] = static_cast<uint8_t>((1u << bits) - 1);
  page[19] = static_cast<uint8_t>((1u << bits) - 1);
  page[20] = recBits;
  page[21] = bits;
  page[22] = bits;
  page[23] = bytes;
  return recBits;
}

// The result may be the whole key. For ABCDE and three blanks in an 8-byte key, the xor is zero in
// its top three bytes, so its leading zeros divided by 8 give 3.
uint32_t cdxTrailCount(const uint8_t* key, uint16_t keyLen, uint8_t trailChar) {
  // Keys padded with long runs of blanks are common: eight bytes at a time.
  const uint64_t run = 0x0101010101010101ull * trailChar;
  uint32_t n = 0;
  for (uint64_t w; n + 8 <= keyLen; n += 8) {
    std::memcpy(&w, key + keyLen - n - 8, 8);
    if (w != run) {
      // The word's last bytes in memory are its highest on a little-endian machine.
      if constexpr (std::endian::native == std::endian::little) return n + static_cast<uint32_t>(std::countl_zero(w ^ run)) / 8;
      break;
    }
  }
  while (n < keyLen && key[keyLen - 1 - n] == trailChar) ++n;
  return n;
}

// Neither key is read past cap. On a little-endian machine the first differing byte in memory is
// the lowest one of the xor, so a difference in the third byte gives 16 to 23 trailing zeros and a
// result of 2.
uint32_t cdxSharedHead(const uint8_t* prev, const uint8_t* key, uint32_t cap) {
  uint32_t dup = 0;
  for (uint64_t a, b; dup + 8 <= cap; dup += 8) {
    std::memcpy(&a, prev + dup, 8);
    std::memcpy(&b, key + dup, 8);
    if (a != b) {
      if constexpr (std::endian::native == std::endian::little) return dup + static_cast<uint32_t>(std::countr_zero(a ^ b)) / 8;
      break;
    }
  }
  while (dup < cap && prev[dup] == key[dup]) ++dup;
  return dup;
}

// Bytes of a key that must be stored after prev; a null prev means no shared head. With 10-byte
// blank-padded keys, SMYTHE after SMITH has 4 trailing blanks and shares SM, which leaves YTHE, 4
// bytes. A key equal to prev costs none.
uint32_t cdxFragmentLen(const uint8_t* prev, const uint8_t* key, uint16_t keyLen, uint8_t trailChar) {
  const uint32_t trail = cdxTrailCount(key, keyLen, trailChar);
  // The shared prefix with the padded previous key, capped so that dup and
  // trail never overlap.
  const uint32_t dup = prev ? cdxSharedHead(prev, key, keyLen - trail) : 0;
  return keyLen - dup - trail;
}

// A fragment depends on its own key and the one before, so only the new key and its successor
// change fragBytes. The sums are taken before the arrays shift, while key(i) is still the
// successor. i must already be the right place in key order, and k must not point into this node's
// keys.
void CdxNode::insertAt(size_t i, const uint8_t* k, uint32_t recno, uint32_t child) {
  if (leaf()) {
    const uint8_t* prev = i > 0 ? key(i - 1) : nullptr;
    const uint8_t* next = i < count() ? key(i) : nullptr;
    fragBytes += cdxFragmentLen(prev, k, keyLen, trailChar);
    if (next) {
      fragBytes += cdxFragmentLen(k, next, keyLen, trailChar);
      fragBytes -= cdxFragmentLen(prev, next, keyLen, trailChar);
    }
    maxRecno = std::max(maxRecno, recno);
  } else {
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(i), child);
  }
  keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(i * keyLen), k, k + keyLen);
  recnos.insert(recnos.begin() + static_cast<std::ptrdiff_t>(i), recno);
}

// The reverse of insertAt: the successor is costed anew against the key before i, which needs the
// old bytes still in place.
void CdxNode::removeAt(size_t i) {
  if (leaf()) {
    const uint8_t* prev = i > 0 ? key(i - 1) : nullptr;
    const uint8_t* next = i + 1 < count() ? key(i + 1) : nullptr;
    fragBytes -= cdxFragmentLen(prev, key(i), keyLen, trailChar);
    if (next) {
      fragBytes -= cdxFragmentLen(key(i), next, keyLen, trailChar);
      fragBytes += cdxFragmentLen(prev, next, keyLen, trailChar);
    }
  } else {
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
  }
  const uint32_t gone = recnos[i];
  auto kb = keys.begin() + static_cast<std::ptrdiff_t>(i * keyLen);
  keys.erase(kb, kb + keyLen);
  recnos.erase(recnos.begin() + static_cast<std::ptrdiff_t>(i));
  if (leaf() && gone == maxRecno) recomputeMaxRecno();
}

// In a leaf this key's fragment and the next one's both change, so the entry goes through removeAt
// and insertAt. An interior node has no fragments to count, and its child stays as it is.
void CdxNode::setKeyAt(size_t i, const uint8_t* k, uint32_t recno) {
  if (leaf()) {
    removeAt(i);
    insertAt(i, k, recno);
    return;
  }
  std::memcpy(keys.data() + i * keyLen, k, keyLen);
  recnos[i] = recno;
}

// Entries from `from` on replace those in dst: 10 entries split at 6 leave 6 here and 4 there. dst
// needs its type, keyLen and trailChar set beforehand, as its totals are worked out from them. Its
// first key has lost its predecessor and shares no head any more.
void CdxNode::moveTailTo(size_t from, CdxNode& dst) {
  const auto f = static_cast<std::ptrdiff_t>(from);
  dst.keys.assign(keys.begin() + f * keyLen, keys.end());
  dst.recnos.assign(recnos.begin() + f, recnos.end());
  keys.resize(from * keyLen);
  recnos.resize(from);
  if (!leaf()) {
    dst.children.assign(children.begin() + f, children.end());
    children.resize(from);
  }
  recomputeFragBytes();
  dst.recomputeFragBytes();
  recomputeMaxRecno();
  dst.recomputeMaxRecno();
}

// src must hold the keys that follow this node's last, since nothing is sorted here. Its first key
// can now share a head with ours, so the total is recomputed rather than summed.
void CdxNode::appendAll(CdxNode& src) {
  keys.insert(keys.end(), src.keys.begin(), src.keys.end());
  recnos.insert(recnos.end(), src.recnos.begin(), src.recnos.end());
  children.insert(children.end(), src.children.begin(), src.children.end());
  src.keys.clear();
  src.recnos.clear();
  src.children.clear();
  recomputeFragBytes();
  src.recomputeFragBytes();
  recomputeMaxRecno();
  src.recomputeMaxRecno();
}

void CdxNode::recomputeFragBytes() {
  fragBytes = 0;
  if (!leaf()) return;
  for (size_t i = 0; i < count(); ++i)
    fragBytes += cdxFragmentLen(i ? key(i - 1) : nullptr, key(i), keyLen, trailChar);
}

void CdxNode::recomputeMaxRecno() {
  maxRecno = 0;
  for (uint32_t r : recnos) maxRecno = std::max(maxRecno, r);
}

void CdxNode::clearEntries() {
  keys.clear();
  recnos.clear();
  children.clear();
  fragBytes = 0;
  maxRecno = 0;
}

// Puts the other fields back to their defaults but carries the three arrays' memory over, so a
// reused node can often take the next page without allocating.
void CdxNode::reset() {
  std::vector<uint8_t> k = std::move(keys);
  std::vector<uint32_t> r = std::move(recnos), c = std::move(children);
  *this = CdxNode{};
  k.clear();
  r.clear();
  c.clear();
  keys = std::move(k);
  recnos = std::move(r);
  children = std::move(c);
}

uint8_t cdxLeafRecBytes(const CdxNode& n) {
  return std::max(n.recBytes, cdxRecBytesFor(n.keyLen, n.maxRecno));
}

// A wider record number is charged to every entry: going from 3 to 4 bytes costs a leaf of 60 keys
// 60 bytes. A leaf that fills the pool exactly still fits.
bool cdxLeafFits(const CdxNode& n) {
  return n.count() * cdxLeafRecBytes(n) + n.fragBytes <= kCdxLeafPool;
}

void cdxDecodeNode(const uint8_t* page, uint32_t offset, uint16_t keyLen, uint8_t trailChar,
                   std::string_view file, CdxNode& out) {
  out.reset();
  out.offset = offset;
  out.keyLen = keyLen;
  out.trailChar = trailChar;
  out.type = getLe16(page);
  if (out.type > 3) corrupt(file, offset, "unknown node type " + std::to_string(out.type));
  const uint16_t n = getLe16(page + 2);
  out.left = getLe32(page + 4);
  out.right = getLe32(page + 8);
  out.recnos.resize(n);

  if (!out.leaf()) {
    out.keys.resize(static_cast<size_t>(n) * keyLen);
    if (n > cdxInteriorCapacity(keyLen)) corrupt(file, offset, "too many keys in an interior node");
    out.children.resize(n);
    for (uint16_t i = 0; i < n; ++i) {
      // Interior entries are fixed in size and keep their two numbers big-endian, unlike the
      // header. With 10-byte keys, entry 2 starts at byte 12 + 2 * 18 = 48.
      const uint8_t* e = page + 12 + static_cast<size_t>(i) * (keyLen + 8u);
      std::memcpy(out.keys.data() + static_cast<size_t>(i) * keyLen, e, keyLen);
      out.recnos[i] = getBe32(e + keyLen);
      out.children[i] = getBe32(e + keyLen + 4);
    }
    return;
  }

  const uint16_t storedFree = getLe16(page + 12);
  const CdxLeafLayout layout = leafLayout(page, n, offset, file);
  const uint32_t recMask = layout.recMask;
  const uint8_t dupMask = layout.dupMask, trailMask = layout.trailMask;
  const uint8_t recBits = layout.recBits, dupBits = layout.dupBits, bytes = layout.bytes;
  out.recBytes = bytes;

  uint32_t pos = kCdxPageSize;
  const uint32_t poolStart = 24 + static_cast<uint32_t>(n) * bytes;
  // The keys are put together with room to spare after the last one, so
  // that every copy may go in whole words past its end: what lands beyond a
  // key's bytes is written over by the next copy or the next key, and the
  // spare room is cut off at the end.
  const size_t keyBytes = static_cast<size_t>(n) * keyLen;
  out.keys.resize(keyBytes + 8);
  uint8_t* dst = out.keys.data();
  uint64_t trailWord;
  std::memset(&trailWord, trailChar, 8);
  uint32_t storedFrag = 0;
  for (uint16_t i = 0; i < n; ++i) {
    // With 16 record bits and 4 for each count, 0x420005 reads as record 5, 2 shared bytes and 4
    // trail bytes.
    const uint64_t v = layout.entry(page, i);
    const uint32_t recno = static_cast<uint32_t>(v & recMask);
    uint32_t dup = static_cast<uint32_t>((v >> recBits) & dupMask);
    const uint32_t trail = static_cast<uint32_t>((v >> (recBits + dupBits)) & trailMask);
    if (i == 0) dup = 0;
    if (dup + trail > keyLen) corrupt(file, offset, "key " + std::to_string(i) + " longer than the key length");
    const uint32_t fresh = keyLen - dup - trail;
    // Compared by addition, since pos - fresh would wrap below zero in unsigned arithmetic.
    if (pos < poolStart + fresh) corrupt(file, offset, "key bytes overlap the entries");
    pos -= fresh;
    // The previous key is already complete, padding included, so the shared head may reach into
    // its trail.
    for (uint32_t w = 0; w < dup; w += 8) copyWord(dst + w, dst - keyLen + w);
    // The last word read may run 7 bytes past the fragment; close to the page end an exact copy
    // keeps the read inside the page.
    if (pos + fresh + 7 < kCdxPageSize) {
      for (uint32_t w = 0; w < fresh; w += 8) copyWord(dst + dup + w, page + pos + w);
    } else {
      std::memcpy(dst + dup, page + pos, fresh);
    }
    for (uint32_t w = 0; w < trail; w += 8) std::memcpy(dst + dup + fresh + w, &trailWord, 8);
    out.recnos[i] = recno;
    storedFrag += fresh;
    // fragBytes counts what our encoder would store. That is the stored
    // fragment whenever the page shares as much as it can: the trail runs
    // back to a byte that is not the trail character, and the shared head
    // ends at a byte that differs from the previous key (or at the trail).
    const bool fullTrail = trail == keyLen || dst[keyLen - trail - 1] != trailChar;
    const bool fullDup = i == 0 || dup + trail == keyLen || (dst - keyLen)[dup] != dst[dup];
    out.fragBytes += fullTrail && fullDup ? fresh : cdxFragmentLen(i ? dst - keyLen : nullptr, dst, keyLen, trailChar);
    dst += keyLen;
  }
  out.keys.resize(keyBytes);
  // The free-bytes check uses the page's own packing, which may share less
  // of a padded prefix than ours.
  const uint32_t actualFree = kCdxLeafPool - static_cast<uint32_t>(n) * bytes - storedFrag;
  out.badFreeCount = storedFree != actualFree;
  out.recomputeMaxRecno();
}

// The node must already fit its page, which cdxLeafFits settles for a leaf. Fragments are laid
// from the page end down in key order, the order in which the decoder and CdxLeafReader take them
// back.
void cdxEncodeNode(const CdxNode& n, uint8_t* page) {
  std::memset(page, 0, kCdxPageSize);
  putLe16(page, n.type);
  putLe16(page + 2, static_cast<uint16_t>(n.count()));
  putLe32(page + 4, n.left);
  putLe32(page + 8, n.right);
  const uint16_t K = n.keyLen;
  if (!n.leaf()) {
    for (size_t i = 0; i < n.count(); ++i) {
      uint8_t* e = page + 12 + i * (K + 8u);
      std::memcpy(e, n.key(i), K);
      putBe32(e + K, n.recnos[i]);
      putBe32(e + K + 4, n.children[i]);
    }
    return;
  }
  const uint8_t bits = cdxCountBits(K);
  const uint8_t bytes = cdxLeafRecBytes(n);
  const uint8_t recBits = cdxPutLeafLayout(page, K, bytes);
  uint32_t pos = kCdxPageSize;
  for (size_t i = 0; i < n.count(); ++i) {
    const uint8_t* k = n.key(i);
    const uint32_t trail = cdxTrailCount(k, K, n.trailChar);
    const uint32_t dup = i > 0 ? cdxSharedHead(n.key(i - 1), k, K - trail) : 0;
    const uint32_t fresh = K - dup - trail;
    pos -= fresh;
    std::memcpy(page + pos, k + dup, fresh);
    const uint64_t e = static_cast<uint64_t>(n.recnos[i]) | static_cast<uint64_t>(dup) << recBits |
                       static_cast<uint64_t>(trail) << (recBits + bits);
    uint8_t* ep = page + 24 + i * bytes;
    // The 8-byte store is used while it stays below the key bytes already laid down; nearer to
    // them the entry is written byte by byte.
    if (std::endian::native == std::endian::little && ep + 8 <= page + pos) {
      // Whole word: the bytes past the entry land on later entries or the
      // free space, which is cleared below.
      std::memcpy(ep, &e, 8);
    } else {
      for (uint8_t b = 0; b < bytes; ++b) ep[b] = static_cast<uint8_t>(e >> (8 * b));
    }
  }
  const uint32_t entriesEnd = 24 + static_cast<uint32_t>(n.count()) * bytes;
  if (pos > entriesEnd) std::memset(page + entriesEnd, 0, pos - entriesEnd);
  const uint32_t used = static_cast<uint32_t>(n.count()) * bytes + (kCdxPageSize - pos);
  putLe16(page + 12, static_cast<uint16_t>(kCdxLeafPool - used));
}

CdxLeafReader::CdxLeafReader(uint16_t keyLen, uint8_t trailChar)
    : keyLen_(keyLen), trailChar_(trailChar), key_(keyLen + 8u, trailChar) {}

// Returns false for an interior node and leaves the reader as it was. The page is not copied, so
// its bytes must stay in place until next() has returned false.
bool CdxLeafReader::start(const uint8_t* page, uint32_t offset, std::string_view file) {
  const uint16_t type = getLe16(page);
  if (type > 3) corrupt(file, offset, "unknown node type " + std::to_string(type));
  if ((type & kCdxNodeLeaf) == 0) return false;
  page_ = page;
  offset_ = offset;
  file_ = file;
  count_ = getLe16(page + 2);
  layout_ = leafLayout(page, count_, offset, file);
  next_ = 0;
  pos_ = kCdxPageSize;
  poolStart_ = 24 + static_cast<uint32_t>(count_) * layout_.bytes;
  return true;
}

// key_ carries over from one call to the next and supplies the shared head, so entries can only be
// taken in order. The trail is written out in full each time because the following key may share
// part of it.
bool CdxLeafReader::next() {
  if (next_ == count_) return false;
  const uint64_t v = layout_.entry(page_, next_);
  recno_ = static_cast<uint32_t>(v & layout_.recMask);
  uint32_t dup = static_cast<uint32_t>((v >> layout_.recBits) & layout_.dupMask);
  const uint32_t trail = static_cast<uint32_t>((v >> (layout_.recBits + layout_.dupBits)) & layout_.trailMask);
  if (next_ == 0) dup = 0;
  if (dup + trail > keyLen_) corrupt(file_, offset_, "key " + std::to_string(next_) + " longer than the key length");
  const uint32_t fresh = keyLen_ - dup - trail;
  if (pos_ < poolStart_ + fresh) corrupt(file_, offset_, "key bytes overlap the entries");
  pos_ -= fresh;
  // The head shared with the key before is already in place. The rest goes
  // in whole words, as in cdxDecodeNode: the key has room for what lands
  // past its end.
  uint8_t* k = key_.data();
  if (pos_ + fresh + 7 < kCdxPageSize) {
    for (uint32_t w = 0; w < fresh; w += 8) copyWord(k + dup + w, page_ + pos_ + w);
  } else {
    std::memcpy(k + dup, page_ + pos_, fresh);
  }
  uint64_t trailWord;
  std::memset(&trailWord, trailChar_, 8);
  for (uint32_t w = 0; w < trail; w += 8) std::memcpy(k + dup + fresh + w, &trailWord, 8);
  ++next_;
  return true;
}

}  // namespace xbase
