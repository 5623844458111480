// A large batch of queued changes that falls on a part of its tag: the
// leaves it does not touch go into the new tree as they were, but for their
// links. The tree must hold exactly the entries the changes leave, with
// sound links and levels, wherever the batch falls: past the end, inside a
// range, over a range it empties, or over the tag's end or start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

#include "cdx_test_support.h"
#include "xbase/cdx/bulk_builder.h"
#include "xbase/cdx/index_check.h"
#include "xbase/cdx/page_codec.h"
#include "xbase/cdx/tag_cursor.h"

using namespace xbase;
using namespace cdxtest;

namespace {

constexpr uint16_t kKeyLen = 12;
using Entry = std::pair<std::string, uint32_t>;

// Ten apart, so that keys can be put between them; padded with blanks, as
// character keys are.
std::string key(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "K%09u", value);
  return std::string(text) + "  ";
}
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

constexpr uint32_t kInitial = 30000;  // values 10, 20, ... 300000

enum class Batch { AppendPastTheEnd, InsertIntoARange, EmptyARange, ReplaceARange, EmptyTheEnd, EmptyTheStart };
struct PartCase {
  const char* name;
  Batch batch;
};
void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }

class PartialMerge : public ::testing::TestWithParam<PartCase> {
 protected:
  void queue(CdxTag& tag, const Entry& e, bool insert) { queueAndModel(tag, model_, e, insert); }
  void removeValues(CdxTag& tag, uint32_t from, uint32_t to) {
    for (uint32_t v = from; v <= to; v += 10) queue(tag, {key(v), v / 10}, false);
  }
  void insertBetween(CdxTag& tag, uint32_t from, uint32_t to) {
    for (uint32_t v = from + 5; v < to; v += 10) queue(tag, {key(v), ++lastRecno_}, true);
  }

  void queueBatch(CdxTag& tag, Batch b) {
    switch (b) {
      case Batch::AppendPastTheEnd:
        for (uint32_t v = 300010; v <= 350000; v += 10) queue(tag, {key(v), ++lastRecno_}, true);
        break;
      case Batch::InsertIntoARange:
        insertBetween(tag, 50000, 100000);
        break;
      case Batch::EmptyARange:
        removeValues(tag, 50000, 100000);
        break;
      case Batch::ReplaceARange:
        removeValues(tag, 50000, 80000);
        insertBetween(tag, 50000, 80000);
        break;
      case Batch::EmptyTheEnd:
        removeValues(tag, 250000, 300000);
        break;
      case Batch::EmptyTheStart:
        removeValues(tag, 10, 50000);
        break;
    }
  }

  std::vector<Entry> walk(CdxTag& tag) {
    std::vector<Entry> out;
    CdxTagCursor c(tag);
    for (bool ok = c.first(); ok; ok = c.next()) out.emplace_back(c.key(), c.recno());
    return out;
  }
  void expectSound(CdxIndex& idx, CdxTag& tag) {
    const auto problems = cdxCheckIndex(idx);
    ASSERT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(walk(tag), std::vector<Entry>(model_.begin(), model_.end()));
    EXPECT_EQ(tag.keyCount(), model_.size());
  }

  // The leaves' bytes but for their links, as the index holds them (the
  // file itself cannot be read while the index has it open everywhere).
  std::multiset<std::string> leafContents(CdxIndex& idx, CdxTag& tag) {
    std::vector<uint32_t> interior, leaves;
    idx.tagPages(tag, interior, leaves);
    std::multiset<std::string> out;
    std::string page(kCdxPageSize, '\0');
    for (uint32_t off : leaves) {
      cdxEncodeNode(*idx.node(off, tag), reinterpret_cast<uint8_t*>(page.data()));
      out.insert(page.substr(0, 4) + page.substr(12));
    }
    return out;
  }

  ScratchDir dir_;
  std::set<Entry> model_;
  uint32_t lastRecno_ = kInitial;
};

TEST_P(PartialMerge, KeepsTheLeavesItDoesNotTouch) {
  const PartCase& c = GetParam();
  const std::string path = dir_.file("t.cdx");
  {
    auto idx = CdxIndex::create(path, CdxIndex::Options{});
    CdxKeyBuffer keys(kKeyLen);
    for (uint32_t n = 1; n <= kInitial; ++n) {
      model_.insert({key(n * 10), n});
      keys.add(key(n * 10), n);
    }
    CdxTag& tag = idx->createTag({"K", "K", "", false, false, CdxKeyType::Character, kKeyLen}, keys, kInitial);
    idx->flush();
    const auto before = leafContents(*idx, tag);

    queueBatch(tag, c.batch);
    tag.settle();
    expectSound(*idx, tag);
    idx->flush();
    const auto after = leafContents(*idx, tag);
    size_t kept = 0;
    for (const std::string& page : before) kept += after.count(page) > 0;
    // Each batch touches a sixth of the leaves at most.
    EXPECT_GE(kept * 4, before.size() * 3) << kept << " of " << before.size();
    idx->close();
  }
  auto idx = CdxIndex::open(path, CdxIndex::Options{});
  expectSound(*idx, *idx->findTag("K"));
}

INSTANTIATE_TEST_SUITE_P(Batches, PartialMerge,
                         ::testing::Values(PartCase{"AppendPastTheEnd", Batch::AppendPastTheEnd},
                                           PartCase{"InsertIntoARange", Batch::InsertIntoARange},
                                           PartCase{"EmptyARange", Batch::EmptyARange},
                                           PartCase{"ReplaceARange", Batch::ReplaceARange},
                                           PartCase{"EmptyTheEnd", Batch::EmptyTheEnd},
                                           PartCase{"EmptyTheStart", Batch::EmptyTheStart}),
                         [](const ::testing::TestParamInfo<PartCase>& p) { return std::string(p.param.name); });

// Batch after batch on windows of the key space, each with every kind of
// change: entries added, removed, removed that are not there, added and
// taken away again, and many entries of one key. Later batches meet leaves
// that earlier ones left part full, and bounds of leaves they kept.
TEST(PartialMergeSequence, EveryBatchLeavesASoundTree) {
  ScratchDir dir;
  const std::string path = dir.file("t.cdx");
  std::mt19937 rng(5);
  std::set<Entry> model;
  uint32_t lastRecno = kInitial;
  auto idx = CdxIndex::create(path, CdxIndex::Options{});
  CdxKeyBuffer keys(kKeyLen);
  for (uint32_t n = 1; n <= kInitial; ++n) {
    model.insert({key(n * 10), n});
    keys.add(key(n * 10), n);
  }
  CdxTag& tag = idx->createTag({"K", "K", "", false, false, CdxKeyType::Character, kKeyLen}, keys, kInitial);
  auto queue = [&](const Entry& e, bool insert) { queueAndModel(tag, model, e, insert); };
  for (int round = 0; round < 24; ++round) {
    const uint32_t width = 2000 + static_cast<uint32_t>(rng() % 60000);
    const uint32_t from = static_cast<uint32_t>(rng() % 330000);
    auto someKey = [&] { return key(from + static_cast<uint32_t>(rng() % width)); };
    // A few changes applied one by one first: the leaves they change are
    // newer in the page cache than in the file when the batch is merged.
    for (int n = 0; n < 50; ++n) queue({key(static_cast<uint32_t>(rng() % 400000)), ++lastRecno}, true);
    tag.settle();
    for (size_t done = 0; done < 4500; ++done) {
      switch (rng() % 6) {
        case 0:
        case 1:
          queue({someKey(), ++lastRecno}, true);
          break;
        case 2: {
          const auto it = model.lower_bound({someKey(), 0});
          if (it != model.end()) queue(*it, false);
          break;
        }
        case 3:
          tag.queueRemove(bytes(someKey()), ++lastRecno);
          break;
        case 4: {
          const Entry e{someKey(), ++lastRecno};
          queue(e, true);
          queue(e, false);
          break;
        }
        default:
          queue({key(from), ++lastRecno}, true);
      }
    }
    tag.settle();
    const auto problems = cdxCheckIndex(*idx);
    ASSERT_TRUE(problems.empty()) << "round " << round << ": " << problems.front();
    ASSERT_EQ(tag.keyCount(), model.size()) << "round " << round;
  }
  std::vector<Entry> walked;
  CdxTagCursor c(tag);
  for (bool ok = c.first(); ok; ok = c.next()) walked.emplace_back(c.key(), c.recno());
  EXPECT_EQ(walked, std::vector<Entry>(model.begin(), model.end()));
}

// A batch that doubles a tag of long keys: the new tree takes pages of old
// leaves long before the merge comes to them, and their entries must not
// be lost.
TEST(MergeOutgrowingItsPages, KeepsEveryOldEntry) {
  constexpr uint16_t kLongKey = 100;
  ScratchDir dir;
  const std::string path = dir.file("t.cdx");
  std::mt19937 rng(3);
  auto randomKey = [&] {
    std::string k(kLongKey, ' ');
    for (char& ch : k) ch = static_cast<char>('A' + rng() % 26);
    return k;
  };
  std::set<Entry> model;
  auto idx = CdxIndex::create(path, CdxIndex::Options{});
  CdxKeyBuffer keys(kLongKey);
  for (uint32_t n = 1; n <= 20000; ++n) {
    const Entry e{randomKey(), n};
    model.insert(e);
    keys.add(e.first, e.second);
  }
  CdxTag& tag = idx->createTag({"K", "K", "", false, false, CdxKeyType::Character, kLongKey}, keys, 20000);
  idx->flush();
  for (uint32_t n = 20001; n <= 40000; ++n) {
    const Entry e{randomKey(), n};
    model.insert(e);
    tag.queueInsert(bytes(e.first), e.second);
  }
  tag.settle();
  const auto problems = cdxCheckIndex(*idx);
  ASSERT_TRUE(problems.empty()) << problems.front();
  std::vector<Entry> walked;
  CdxTagCursor c(tag);
  for (bool ok = c.first(); ok; ok = c.next()) walked.emplace_back(c.key(), c.recno());
  EXPECT_EQ(walked, std::vector<Entry>(model.begin(), model.end()));
}

// A batch that empties every leaf but the first: that leaf, left alone by
// the batch, becomes the tag's root leaf.
TEST(PartialMergeToOneLeaf, TheLeafLeftBecomesTheRoot) {
  ScratchDir dir;
  const std::string path = dir.file("t.cdx");
  auto idx = CdxIndex::create(path, CdxIndex::Options{});
  CdxKeyBuffer keys(kKeyLen);
  for (uint32_t n = 1; n <= 200; ++n) keys.add(key(n * 10), n);
  CdxTag& tag = idx->createTag({"K", "K", "", false, false, CdxKeyType::Character, kKeyLen}, keys, 200);
  std::vector<uint32_t> interior, leaves;
  idx->tagPages(tag, interior, leaves);
  ASSERT_GE(leaves.size(), 2u);
  const size_t firstLeafCount = idx->node(leaves[0], tag)->count();

  // Every entry after the first leaf goes, and enough entries come and go
  // again after it to make the batch a merge.
  for (uint32_t n = static_cast<uint32_t>(firstLeafCount) + 1; n <= 200; ++n) tag.queueRemove(bytes(key(n * 10)), n);
  for (uint32_t n = 1; n <= 2100; ++n) {
    const std::string k = key(2000 + n);
    tag.queueInsert(bytes(k), 1000 + n);
    tag.queueRemove(bytes(k), 1000 + n);
  }
  tag.settle();

  const auto problems = cdxCheckIndex(*idx);
  ASSERT_TRUE(problems.empty()) << problems.front();
  EXPECT_TRUE(idx->node(tag.header().root, tag)->leaf());
  EXPECT_EQ(tag.keyCount(), firstLeafCount);
  idx->close();
  auto again = CdxIndex::open(path, CdxIndex::Options{});
  EXPECT_EQ(again->findTag("K")->keyCount(), firstLeafCount);
}

}  // namespace
