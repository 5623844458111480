// Shared use: every change bumps the change counter (big-endian at 8) and
// rewrites the free head (at 4) before the lock byte is released; another
// user with cached pages notices and reads afresh. Exclusive use leaves the
// counter alone.
#include <gtest/gtest.h>

#include "cdx_test_support.h"
#include "platform/file.h"
#include "xbase/cdx/bulk_builder.h"
#include "xbase/cdx/index_check.h"
#include "xbase/cdx/tag_cursor.h"

using namespace xbase;
using namespace cdxtest;

namespace {

uint32_t versionOf(const std::string& path) {
  const std::string b = readFile(path);
  return getBe32(reinterpret_cast<const uint8_t*>(b.data()) + 8);
}

std::vector<uint32_t> recnos(CdxTag& tag) {
  std::vector<uint32_t> out;
  CdxTagCursor c(tag);
  for (bool ok = c.first(); ok; ok = c.next()) out.push_back(c.recno());
  return out;
}

TEST(SharedProtocol, ChangesBumpTheCounterAndOtherUsersSeeThem) {
  ScratchDir tmp;
  const std::string path = tmp.file("s.cdx");
  {
    auto idx = CdxIndex::create(path, {});
    CdxKeyBuffer keys(10);
    for (uint32_t r = 1; r <= 300; ++r) keys.add("K" + std::to_string(r), r);
    idx->createTag({"T", "K", "", false, false, CdxKeyType::Character, 10}, keys, 300);
  }
  EXPECT_EQ(versionOf(path), 0u);  // exclusive use keeps no counter

  CdxIndex::Options shared;
  shared.shared = true;
  auto a = CdxIndex::open(path, shared);
  auto b = CdxIndex::open(path, shared);
  CdxTag& ta = *a->findTag("T");
  CdxTag& tb = *b->findTag("T");
  ASSERT_EQ(recnos(tb).size(), 300u);  // b caches its pages now

  ASSERT_TRUE(ta.insert(cdxCharacterKey("K0", 10), 301));
  EXPECT_EQ(versionOf(path), 1u);
  auto seen = recnos(tb);
  ASSERT_EQ(seen.size(), 301u);
  EXPECT_EQ(seen.front(), 301u);

  // Removals free pages: the head at offset 4 is written with the counter.
  for (uint32_t r = 1; r <= 250; ++r) ASSERT_TRUE(tb.remove(cdxCharacterKey("K" + std::to_string(r), 10), r));
  EXPECT_EQ(versionOf(path), 251u);
  EXPECT_EQ(recnos(ta).size(), 51u);
  const std::string bytes = readFile(path);
  EXPECT_NE(getLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4), 0u);
  EXPECT_TRUE(cdxCheckIndex(*a).empty());

  // A user that re-uses the other's freed pages keeps the list consistent.
  for (uint32_t r = 1; r <= 250; ++r) ASSERT_TRUE(ta.insert(cdxCharacterKey("K" + std::to_string(r), 10), r));
  EXPECT_EQ(recnos(tb).size(), 301u);
  const auto problems = cdxCheckIndex(*b);
  EXPECT_TRUE(problems.empty()) << problems.front();

  // Reading alone changes nothing.
  const uint32_t v = versionOf(path);
  recnos(ta);
  tb.keyCount();
  EXPECT_EQ(versionOf(path), v);
}

TEST(SharedProtocol, TheLockByteIsFreeBetweenOperations) {
  ScratchDir tmp;
  const std::string path = tmp.file("l.cdx");
  CdxIndex::Options shared;
  shared.shared = true;
  auto idx = CdxIndex::create(path, shared);
  CdxKeyBuffer keys(4);
  CdxTag& tag = idx->createTag({"T", "K", "", false, false, CdxKeyType::Character, 4}, keys, 0);
  tag.insert(cdxCharacterKey("A", 4), 1);
  auto probe = platform::File::open(path, platform::OpenMode::Shared);
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe.file->tryLock(kCdxLockOffset, 1, platform::LockKind::Exclusive));
  probe.file->unlock(kCdxLockOffset, 1);
}

}  // namespace
