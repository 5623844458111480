// A large batch of queued key changes is applied by writing the tag's tree
// anew over its own pages. The tree must hold exactly the entries the
// changes leave, in key order (also where keys share long prefixes), pass the structure
// check, survive a reopen, and reuse its pages instead of growing the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <random>

#include "cdx_test_support.h"
#include "xbase/cdx/bulk_builder.h"
#include "xbase/cdx/index_check.h"
#include "xbase/cdx/tag_cursor.h"
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"

using namespace xbase;
using namespace cdxtest;

namespace {

constexpr uint16_t kKeyLen = 12;
using Entry = std::pair<std::string, uint32_t>;

struct BatchCase {
  const char* name;
  bool sharedHeads;   // keys start with one of three 8-byte heads
  size_t initial;     // entries bulk built before the batch
  size_t changes;     // queued changes in the batch
  bool removeAll;     // the batch removes every entry, and nothing else
};
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class BatchMerge : public ::testing::TestWithParam<BatchCase> {
 protected:
  CdxIndex::Options options() const {
    CdxIndex::Options o;
    o.collation = &Collation::ru1251();
    return o;
  }

  std::string randomKey() {
    // Keys with a common head are ordered by the bytes after it, as the
    // ledger's keys are by what follows a row's parent identifier.
    static const std::string alphabet = "ABCDEFGH0123 \xC0\xE0\xA8";
    static const char* heads[] = {"PARENT01", "PARENT02", "\xCF\xC0\xD0\xC5\xCD\xD2 3"};
    std::string k;
    if (GetParam().sharedHeads) k = heads[rng_() % 3];
    while (k.size() < kKeyLen) k += alphabet[rng_() % alphabet.size()];
    return k;
  }

  static const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

  // The model's entries in the tag's order.
  std::vector<Entry> expected(CdxTag& tag) const {
    std::vector<Entry> e(model_.begin(), model_.end());
    std::sort(e.begin(), e.end(), [&](const Entry& a, const Entry& b) {
      const int c = tag.compareKeys(bytes(a.first), bytes(b.first), kKeyLen);
      return c != 0 ? c < 0 : a.second < b.second;
    });
    return e;
  }

  static std::vector<Entry> walk(CdxTag& tag) {
    std::vector<Entry> out;
    CdxTagCursor c(tag);
    for (bool ok = c.first(); ok; ok = c.next()) out.emplace_back(c.key(), c.recno());
    return out;
  }

  void queue(CdxTag& tag, const Entry& e, bool insert) { queueAndModel(tag, model_, e, insert); }

  Entry anyPresent() {
    auto it = model_.lower_bound({randomKey(), 0});
    return it == model_.end() ? *model_.begin() : *it;
  }

  // The size of a file holding only a bulk build of the model's entries.
  uintmax_t bulkBuiltSize() {
    const std::string path = dir_.file("bulk.cdx");
    {
      auto idx = CdxIndex::create(path, options());
      CdxKeyBuffer keys(kKeyLen);
      for (const Entry& e : model_) keys.add(e.first, e.second);
      idx->createTag({"K", "K", "", false, false, CdxKeyType::Character, kKeyLen}, keys, lastRecno_);
      idx->close();
    }
    return std::filesystem::file_size(path);
  }

  // Every kind of change a batch may hold, several of them to one entry.
  void queueRandomChanges(CdxTag& tag, size_t n) {
    for (size_t done = 0; done < n;) {
      const auto op = model_.empty() ? 0 : rng_() % 7;
      if (op <= 1) {  // a new entry
        queue(tag, {randomKey(), ++lastRecno_}, true);
        done += 1;
      } else if (op == 2) {  // an entry removed
        queue(tag, anyPresent(), false);
        done += 1;
      } else if (op == 3) {  // a row's key changed
        const Entry old = anyPresent();
        queue(tag, old, false);
        queue(tag, {randomKey(), old.second}, true);
        done += 2;
      } else if (op == 4) {  // removed and put back
        const Entry e = anyPresent();
        queue(tag, e, false);
        queue(tag, e, true);
        done += 2;
      } else if (op == 5) {  // added and taken away again, or added twice
        const Entry e{randomKey(), ++lastRecno_};
        queue(tag, e, true);
        if (rng_() % 2) queue(tag, e, false);
        else queue(tag, e, true);
        done += 2;
      } else {  // an entry removed that is not there
        tag.queueRemove(bytes(randomKey()), ++lastRecno_);
        done += 1;
      }
    }
  }

  void expectSound(CdxIndex& idx, CdxTag& tag) {
    const auto problems = cdxCheckIndex(idx);
    ASSERT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(walk(tag), expected(tag));
    EXPECT_EQ(tag.keyCount(), model_.size());
  }

  ScratchDir dir_;
  std::mt19937 rng_{11};
  std::set<Entry> model_;
  uint32_t lastRecno_ = 0;
};

TEST_P(BatchMerge, LeavesExactlyTheEntriesTheChangesLeave) {
  const BatchCase& c = GetParam();
  const std::string path = dir_.file("t.cdx");
  uintmax_t sizeBefore = 0;
  {
    auto idx = CdxIndex::create(path, options());
    CdxKeyBuffer keys(kKeyLen);
    for (size_t i = 0; i < c.initial; ++i) {
      const Entry e{randomKey(), ++lastRecno_};
      model_.insert(e);
      keys.add(e.first, e.second);
    }
    CdxTag& tag = idx->createTag({"K", "K", "", false, false, CdxKeyType::Character, kKeyLen}, keys, lastRecno_);
    idx->flush();
    sizeBefore = std::filesystem::file_size(path);

    if (c.removeAll) {
      for (const Entry& e : std::vector<Entry>(model_.begin(), model_.end())) queue(tag, e, false);
    } else {
      queueRandomChanges(tag, c.changes);
    }
    tag.settle();
    expectSound(*idx, tag);
    // The new tree is as compact as a bulk build and sits on the old tree's
    // pages: entries inserted one by one would have split pages and grown
    // the file past both.
    idx->flush();
    EXPECT_LE(std::filesystem::file_size(path), std::max(sizeBefore, bulkBuiltSize()) + 2 * kCdxPageSize);
    if (c.removeAll) {
      // The empty tree takes one of the old pages and frees the rest, and
      // a batch as large as the first one is built from those again: the
      // file hardly grows (keys of other bytes pack a little differently).
      idx->flush();
      EXPECT_EQ(std::filesystem::file_size(path), sizeBefore);
      for (size_t i = 0; i < c.initial; ++i) queue(tag, {randomKey(), ++lastRecno_}, true);
      tag.settle();
      expectSound(*idx, tag);
      idx->flush();
      EXPECT_LE(std::filesystem::file_size(path), sizeBefore + sizeBefore / 20);
    }
    idx->close();
  }
  auto idx = CdxIndex::open(path, options());
  expectSound(*idx, *idx->findTag("K"));
}

INSTANTIATE_TEST_SUITE_P(
    Batches, BatchMerge,
    ::testing::Values(BatchCase{"IntoAnEmptyTag", false, 0, 20000, false},
                      BatchCase{"IntoAFilledTag", false, 30000, 12000, false},
                      BatchCase{"WithSharedHeads", true, 30000, 12000, false},
                      // More leaves than the merge reads at a time, and a
                      // tree that outgrows its pages while it is written.
                      BatchCase{"IntoALargeTag", false, 200000, 150000, false},
                      BatchCase{"RemovingEveryEntry", false, 10000, 0, true}),
    [](const ::testing::TestParamInfo<BatchCase>& p) { return std::string(p.param.name); });

// A tree whose leaves are out of order is not written over as if it were
// sound: the merge stops with an error, and the index is not trusted again.
// So too where the batch falls on the first leaf only and leaves the
// second, the other one out of order, as it is.
TEST(BatchMergeOfADamagedTag, StopsAndLeavesTheIndexUnusable) {
  auto key = [](uint32_t i) {
    std::string k = "K" + std::to_string(i);
    return k.insert(1, kKeyLen - k.size(), '0');
  };
  for (const bool spread : {true, false}) {
    SCOPED_TRACE(spread ? "changes over every leaf" : "changes in the first leaf");
    ScratchDir dir;
    const std::string path = dir.file("t.cdx");
    std::vector<uint32_t> interior, leaves;
    {
      auto idx = CdxIndex::create(path, CdxIndex::Options{});
      CdxKeyBuffer keys(kKeyLen);
      for (uint32_t i = 1; i <= 20000; ++i) keys.add(key(i * 2), i);
      CdxTag& tag = idx->createTag({"K", "K", "", false, false, CdxKeyType::Character, kKeyLen}, keys, 20000);
      idx->tagPages(tag, interior, leaves);
      idx->close();
    }
    ASSERT_GE(leaves.size(), 8u);
    std::string bytes = readFile(path);
    for (size_t b = 0; b < kCdxPageSize; ++b) std::swap(bytes[leaves[0] + b], bytes[leaves[1] + b]);
    writeFile(path, bytes);

    auto idx = CdxIndex::open(path, CdxIndex::Options{});
    CdxTag& tag = *idx->findTag("K");
    for (uint32_t i = 1; i <= 10000; ++i) {
      // Many entries of one key between the first two are all for the first leaf.
      const std::string k = key(spread ? i * 4 + 1 : 3);
      tag.queueInsert(reinterpret_cast<const uint8_t*>(k.data()), 20000 + i);
    }
    try {
      tag.settle();
      FAIL() << "the merge went through";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("out of order"), std::string::npos) << e.what();
    }
    EXPECT_THROW(tag.keyCount(), Error);
  }
}

}  // namespace
