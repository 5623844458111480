// Inserts and removals keep every tree invariant, checked against a plain
// ordered set after each step, across page splits, merges, root changes,
// entry-width growth, evictions and reopening.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>

#include "cdx_test_support.h"
#include "xbase/cdx/bulk_builder.h"
#include "xbase/cdx/index_check.h"
#include "xbase/cdx/tag_cursor.h"

using namespace xbase;
using namespace cdxtest;

namespace {

using Model = std::set<std::pair<std::string, uint32_t>>;

struct Shape {
  const char* name;
  CdxKeyType type;
  uint16_t keyLen;
  int alphabet;     // distinct characters in character keys
  uint32_t maxRecno;
  size_t cacheBytes;
};
// Test listings name the case instead of dumping its bytes.
void PrintTo(const Shape& c, std::ostream* os) { *os << c.name; }

std::string randomKey(std::mt19937& rng, const Shape& s) {
  if (s.type == CdxKeyType::Numeric) {
    std::string k(8, '\0');
    cdxEncodeNumber(static_cast<double>(static_cast<int>(rng() % 2000) - 1000) / 4, reinterpret_cast<uint8_t*>(k.data()));
    return k;
  }
  // Shared prefixes and trailing blanks of every length exercise the dup and
  // trail counts.
  const size_t len = rng() % (s.keyLen + 1);
  std::string k;
  for (size_t i = 0; i < len; ++i) k += static_cast<char>('A' + rng() % s.alphabet);
  return cdxCharacterKey(k, s.keyLen);
}

std::vector<std::pair<std::string, uint32_t>> walk(CdxTag& tag) {
  std::vector<std::pair<std::string, uint32_t>> out;
  CdxTagCursor c(tag);
  for (bool ok = c.first(); ok; ok = c.next()) out.emplace_back(c.key(), c.recno());
  return out;
}

void expectSame(CdxIndex& idx, CdxTag& tag, const Model& model) {
  const auto check = cdxCheckTag(idx, tag);
  ASSERT_TRUE(check.ok()) << check.problems.front();
  ASSERT_EQ(check.keys, model.size());
  const std::vector<std::pair<std::string, uint32_t>> expected(model.begin(), model.end());
  ASSERT_EQ(walk(tag), expected);
}

class RandomMaintenance : public ::testing::TestWithParam<Shape> {};

TEST_P(RandomMaintenance, MatchesAnOrderedSetAfterEveryStep) {
  const Shape s = GetParam();
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ScratchDir tmp;
    const std::string path = tmp.file("t.cdx");
    CdxIndex::Options opt;
    opt.cacheBytes = 2 << 20;
    opt.keyType = [&](const std::string&, uint16_t) { return s.type; };
    auto idx = CdxIndex::create(path, opt);
    CdxKeyBuffer none(s.keyLen);
    idx->createTag({"T", "K", "", false, false, s.type, s.keyLen}, none, 0);
    CdxTag* tag = idx->findTag("T");
    std::mt19937 rng(seed);
    Model model;
    for (int step = 0; step < 1500; ++step) {
      // Grow for the first half, then mostly shrink, so merges and root
      // collapses happen as well as splits.
      const bool grow = step < 900 ? rng() % 4 != 0 : rng() % 4 == 0;
      if (grow || model.empty()) {
        const std::string key = randomKey(rng, s);
        const auto recno = static_cast<uint32_t>(1 + rng() % s.maxRecno);
        const bool fresh = model.emplace(key, recno).second;
        ASSERT_EQ(tag->insert(key, recno), fresh);
      } else {
        auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
        ASSERT_TRUE(tag->remove(it->first, it->second));
        ASSERT_FALSE(tag->remove(it->first, it->second));
        model.erase(it);
      }
      ASSERT_NO_FATAL_FAILURE(expectSame(*idx, *tag, model)) << "step " << step << (grow ? " grow" : " shrink");
    }
    // Everything written back reads the same after reopening.
    idx->close();
    idx = CdxIndex::open(path, opt);
    tag = idx->findTag("T");
    ASSERT_NO_FATAL_FAILURE(expectSame(*idx, *tag, model));
    EXPECT_TRUE(cdxCheckIndex(*idx).empty());
    // Emptied completely, the tree is a lone empty root leaf again.
    for (auto& [k, r] : model) ASSERT_TRUE(tag->remove(k, r));
    model.clear();
    ASSERT_NO_FATAL_FAILURE(expectSame(*idx, *tag, model));
    auto root = idx->node(tag->header().root, *tag);
    EXPECT_EQ(root->type, kCdxNodeRoot | kCdxNodeLeaf);
    const auto problems = cdxCheckIndex(*idx);
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RandomMaintenance,
    ::testing::Values(Shape{"ShortDuplicates", CdxKeyType::Character, 10, 3, 300, 64u << 20},
                      Shape{"LongPrefixes", CdxKeyType::Character, 60, 2, 5000, 64u << 20},
                      Shape{"WideRecnos", CdxKeyType::Character, 10, 26, 5000000, 64u << 20},
                      Shape{"Numbers", CdxKeyType::Numeric, 8, 0, 1000, 64u << 20},
                      Shape{"TinyCache", CdxKeyType::Character, 24, 4, 1000, 4096}),
    [](const auto& p) { return std::string(p.param.name); });

// A tag far larger than the page cache, its leaves spread over the file by
// splits after the bulk build, some new ones not yet written: once enough
// exact seeks have asked, the key filter is built from every leaf, cached or
// read from the file in runs, so every present key is still found and
// absent ones are not.
TEST(Maintenance, KeyFilterOfATagLargerThanTheCacheHoldsEveryKey) {
  ScratchDir tmp;
  const std::string path = tmp.file("big.cdx");
  CdxIndex::Options opt;
  const uint16_t keyLen = 16;
  std::mt19937 rng(11);
  auto randomText = [&] {
    std::string k(keyLen, ' ');
    for (char& c : k) c = static_cast<char>('A' + rng() % 26);
    return k;
  };
  std::vector<std::string> keys;
  {
    auto idx = CdxIndex::create(path, opt);
    CdxKeyBuffer buffer(keyLen);
    for (uint32_t r = 1; r <= 120000; ++r) {
      keys.push_back(randomText());
      buffer.add(keys.back(), r);
    }
    idx->createTag({"T", "K", "", false, false, CdxKeyType::Character, keyLen}, buffer, 130000);
    idx->close();
  }
  opt.cacheBytes = 2 << 20;
  auto idx = CdxIndex::open(path, opt);
  CdxTag& tag = *idx->findTag("T");
  for (uint32_t r = 120001; r <= 130000; ++r) {
    keys.push_back(randomText());
    ASSERT_TRUE(tag.insert(keys.back(), r));
  }
  ASSERT_GT(idx->pageLimit(), 4u * (1u << 20) / kCdxPageSize) << "the leaves must span several read runs";
  CdxTagCursor cursor(tag);
  for (size_t i = 0; i < keys.size(); i += 3) ASSERT_TRUE(cursor.seek(keys[i])) << "key " << i;
  for (int i = 0; i < 2000; ++i) {
    const std::string absent = randomText();
    if (std::find(keys.begin(), keys.end(), absent) == keys.end()) {
      ASSERT_FALSE(cursor.seek(absent)) << absent;
    }
  }
}

// "K<i>" padded to a 16-byte key: distinct keys for a tag built by number.
constexpr uint16_t kNumberedKeyLen = 16;
std::string numberedKey(uint32_t i) {
  std::string k = "K" + std::to_string(i);
  return k + std::string(kNumberedKeyLen - k.size(), ' ');
}

// The key filter may be built while inserts still wait in the tag's queue:
// it holds those keys too, so an exact seek of one still finds it.
TEST(Maintenance, KeyFilterBuiltWhileInsertsAreQueuedHoldsTheQueuedKeys) {
  ScratchDir tmp;
  const uint16_t keyLen = kNumberedKeyLen;
  auto key = numberedKey;
  auto idx = CdxIndex::create(tmp.file("q.cdx"), {});
  CdxKeyBuffer buffer(keyLen);
  for (uint32_t r = 1; r <= 50000; ++r) buffer.add(key(2 * r), r);
  idx->createTag({"T", "K", "", false, false, CdxKeyType::Character, keyLen}, buffer, 60000);
  CdxTag& tag = *idx->findTag("T");
  for (uint32_t i = 1; i <= 1000; ++i) tag.queueInsert(reinterpret_cast<const uint8_t*>(key(2 * i + 1).data()), 50000 + i);
  CdxTagCursor cursor(tag);
  // Enough seeks of absent keys for the filter to be built.
  for (uint32_t i = 0; i < idx->pageLimit(); ++i) ASSERT_FALSE(cursor.seek(key(200001 + 2 * i)));
  for (uint32_t i = 1; i <= 1000; ++i) {
    ASSERT_TRUE(cursor.seek(key(2 * i + 1))) << "queued key " << i;
    EXPECT_EQ(cursor.recno(), 50000 + i);
  }
}

// Trimming before a close writes every queued change out and drops the
// lookup tables; the index goes on answering from the file alone.
TEST(Maintenance, ATrimmedIndexHoldsEveryQueuedChangeAndStillAnswersSeeks) {
  ScratchDir tmp;
  const uint16_t keyLen = kNumberedKeyLen;
  auto key = numberedKey;
  auto bytes = [](const std::string& k) { return reinterpret_cast<const uint8_t*>(k.data()); };
  auto idx = CdxIndex::create(tmp.file("t.cdx"), {});
  CdxKeyBuffer buffer(keyLen);
  for (uint32_t r = 1; r <= 20000; ++r) buffer.add(key(2 * r), r);
  idx->createTag({"T", "K", "", false, false, CdxKeyType::Character, keyLen}, buffer, 30000);
  CdxTag& tag = *idx->findTag("T");
  for (uint32_t i = 1; i <= 5000; ++i) tag.queueInsert(bytes(key(2 * i + 1)), 20000 + i);
  for (uint32_t r = 1; r <= 100; ++r) tag.queueRemove(bytes(key(2 * r)), r);
  {
    CdxTagCursor cursor(tag);
    for (uint32_t i = 0; i < idx->pageLimit(); ++i) ASSERT_FALSE(cursor.seek(key(100001 + 2 * i)));
    ASSERT_TRUE(cursor.seek(key(3)));
  }
  idx->trim();
  EXPECT_EQ(tag.keyCount(), 20000u + 5000u - 100u);
  CdxTagCursor cursor(tag);
  for (uint32_t i = 1; i <= 5000; i += 7) {
    ASSERT_TRUE(cursor.seek(key(2 * i + 1))) << "queued key " << i;
    EXPECT_EQ(cursor.recno(), 20000 + i);
  }
  for (uint32_t r = 1; r <= 100; r += 9) EXPECT_FALSE(cursor.seek(key(2 * r))) << "removed key " << r;
  ASSERT_TRUE(cursor.seek(key(2 * 101)));
  EXPECT_EQ(cursor.recno(), 101u);
  idx->close();
  auto reopened = CdxIndex::open(tmp.file("t.cdx"), {});
  EXPECT_EQ(reopened->findTag("T")->keyCount(), 20000u + 5000u - 100u);
}

// Keys compare by their first differing byte, unsigned, wherever in the key
// it lies: within the first eight bytes, in a later word, or in the tail
// shorter than a word.
TEST(Maintenance, KeysCompareByTheirFirstDifferingByte) {
  ScratchDir tmp;
  auto idx = CdxIndex::create(tmp.file("k.cdx"), {});
  CdxKeyBuffer none(20);
  CdxTag& tag = idx->createTag({"T", "K", "", false, false, CdxKeyType::Character, 20}, none, 0);
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST", 0},
      {"ABCDEFGHIJKLMNOPQRST", "BBCDEFGHIJKLMNOPQRST", -1},
      {"\x01\x00" "CDEFGHIJKLMNOPQRST", "\x00\xFF" "CDEFGHIJKLMNOPQRST", 1},  // the first byte outweighs the second
      {"ABCDEFG\x7FIJKLMNOPQRST", "ABCDEFG\x80IJKLMNOPQRST", -1},      // unsigned
      {"ABCDEFGH\xC0JKLMNOPQRST", "ABCDEFGHAJKLMNOPQRST", 1},           // in the second word
      {"ABCDEFGHIJKLMNOP\xE0RST", "ABCDEFGHIJKLMNOPQRST", 1},           // in the third word
      {"ABCDEFGHIJKLMNOPQRS ", "ABCDEFGHIJKLMNOPQRSA", -1},              // in the tail
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const auto* a = reinterpret_cast<const uint8_t*>(c.a);
    const auto* b = reinterpret_cast<const uint8_t*>(c.b);
    EXPECT_EQ(sign(tag.compareKeys(a, b, 20)), c.order);
    EXPECT_EQ(sign(tag.compareKeys(b, a, 20)), -c.order);
  }
}

TEST(Maintenance, UniqueTagKeepsTheFirstRecordOfAKey) {
  ScratchDir tmp;
  auto idx = CdxIndex::create(tmp.file("u.cdx"), {});
  CdxKeyBuffer keys(4);
  keys.add("BB", 7);
  keys.add("AA", 9);
  keys.add("BB", 3);
  CdxTag& tag = idx->createTag({"U", "NAME", "", true, false, CdxKeyType::Character, 4}, keys, 9);
  EXPECT_EQ(walk(tag), (std::vector<std::pair<std::string, uint32_t>>{{"AA  ", 9}, {"BB  ", 3}}));
  EXPECT_FALSE(tag.insert(cdxCharacterKey("AA", 4), 1));
  EXPECT_TRUE(tag.insert(cdxCharacterKey("CC", 4), 1));
  EXPECT_EQ(tag.keyCount(), 3u);
}

TEST(Maintenance, FreedPagesAreReusedBeforeTheFileGrows) {
  ScratchDir tmp;
  const std::string path = tmp.file("f.cdx");
  auto idx = CdxIndex::create(path, {});
  CdxKeyBuffer none(20);
  CdxTag& tag = idx->createTag({"T", "K", "", false, false, CdxKeyType::Character, 20}, none, 0);
  for (uint32_t r = 1; r <= 400; ++r) tag.insert(cdxCharacterKey("KEY" + std::to_string(r * 7919 % 400), 20), r);
  idx->flush();
  const auto grown = std::filesystem::file_size(path);
  for (uint32_t r = 1; r <= 400; ++r) tag.remove(cdxCharacterKey("KEY" + std::to_string(r * 7919 % 400), 20), r);
  EXPECT_NE(idx->freeHead(), 0u);
  for (uint32_t r = 1; r <= 400; ++r) tag.insert(cdxCharacterKey("KEY" + std::to_string(r * 7919 % 400), 20), r);
  idx->close();
  EXPECT_EQ(std::filesystem::file_size(path), grown);
  idx = CdxIndex::open(path, {});
  const auto problems = cdxCheckIndex(*idx);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(idx->findTag("t")->keyCount(), 400u);
}

TEST(Maintenance, ReplacingAndDroppingTagsKeepTheDirectoryRight) {
  ScratchDir tmp;
  const std::string path = tmp.file("d.cdx");
  auto idx = CdxIndex::create(path, {});
  for (const char* name : {"zeta", "alpha", "a_very_long_tag_name"}) {
    CdxKeyBuffer keys(6);
    keys.add(name, 1);
    idx->createTag({name, "NAME", "", false, false, CdxKeyType::Character, 6}, keys, 1);
  }
  // Names are cut to 10 characters, upper case; a long name still finds it.
  ASSERT_NE(idx->findTag("A_VERY_LON"), nullptr);
  EXPECT_EQ(idx->findTag("a_very_long_tag_name")->name(), "A_VERY_LON");
  CdxKeyBuffer again(6);
  again.add("second", 2);
  idx->createTag({"ALPHA", "OTHER", "", false, false, CdxKeyType::Character, 6}, again, 2);
  idx->dropTag("zeta");
  idx->close();
  idx = CdxIndex::open(path, {});
  std::vector<std::string> names;
  for (size_t i = 0; i < idx->tagCount(); ++i) names.push_back(idx->tag(i).name());
  EXPECT_EQ(names, (std::vector<std::string>{"A_VERY_LON", "ALPHA"}));
  EXPECT_EQ(idx->findTag("alpha")->keyExpr(), "OTHER");
  const auto problems = cdxCheckIndex(*idx);
  EXPECT_TRUE(problems.empty()) << problems.front();
}

}  // namespace
