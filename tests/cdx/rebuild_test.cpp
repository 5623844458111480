// Tags rebuilt here from the peer's own table rows carry the same header and
// the same keys in the same order as the peer's, and where the peer bulk
// built them, the very same pages.
#include <gtest/gtest.h>

#include <cstring>

#include "cdx_test_support.h"
#include "table_env.h"
#include "xbase/cdx/bulk_builder.h"
#include "xbase/cdx/key_maker.h"
#include "xbase/cdx/tag_cursor.h"
#include "xbase/core/codepage.h"

using namespace xbase;
using namespace cdxtest;

namespace {

using Entries = std::vector<std::pair<uint32_t, std::string>>;

Entries walk(CdxTag& tag) {
  Entries out;
  CdxTagCursor c(tag);
  for (bool ok = c.first(); ok; ok = c.next()) out.emplace_back(c.recno(), c.key());
  return out;
}

CdxIndex::Options optionsOver(TableEnv& env) {
  CdxIndex::Options o;
  o.collation = &Collation::ru1251();
  o.keyType = [&env](const std::string& expr, uint16_t) { return CdxKeyMaker(expr, "", env).type(); };
  return o;
}

// Rebuilds every tag of dir/table.cdx into out (in the peer's tag order) and
// compares headers and walks; returns whether every page matched too.
bool rebuildTable(const std::filesystem::path& dir, const std::string& table, const std::string& out) {
  auto dbf = Table::open((dir / (table + ".dbf")).string(), platform::OpenMode::SharedReadOnly);
  TableEnv env(*dbf);
  // The fixture is shared by tests running in parallel: open it shared, read only.
  CdxIndex::Options peerOptions = optionsOver(env);
  peerOptions.shared = true;
  peerOptions.readOnly = true;
  auto peer = CdxIndex::open((dir / (table + ".cdx")).string(), peerOptions);
  auto ours = CdxIndex::create(out, optionsOver(env));
  const uint32_t records = dbf->recordCount();
  for (size_t i = 0; i < peer->tagCount(); ++i) {
    CdxTag& p = peer->tag(i);
    SCOPED_TRACE(table + "." + p.name());
    CdxKeyMaker maker(p.keyExpr(), p.forExpr(), env);
    EXPECT_EQ(maker.keyLen(), p.keyLen());
    CdxKeyBuffer keys(maker.keyLen());
    std::string key;
    for (uint32_t r = 1; r <= records; ++r) {
      env.go(r);
      if (maker.make(key)) keys.add(key, r);
    }
    CdxTag& t = ours->createTag({p.name(), p.keyExpr(), p.forExpr(), p.unique(), p.descending(), maker.type(), maker.keyLen()},
                                keys, records);
    const CdxTagHeader &a = p.header(), &b = t.header();
    EXPECT_EQ(b.keyLen, a.keyLen);
    EXPECT_EQ(b.options, a.options);
    EXPECT_EQ(b.signature, a.signature);
    EXPECT_EQ(b.descending, a.descending);
    EXPECT_EQ(b.keyExpr, a.keyExpr);
    EXPECT_EQ(b.forExpr, a.forExpr);
    EXPECT_EQ(walk(t), walk(p));
  }
  ours->close();
  const std::string peerBytes = readFile(dir / (table + ".cdx"));
  std::string ourBytes = readFile(out);
  if (ourBytes.size() != peerBytes.size()) return false;
  // The second runtime's form differs in reserved bytes 16..23 of the header
  // pages; compare everything else.
  std::vector<size_t> headers{0};
  for (size_t i = 0; i < peer->tagCount(); ++i) headers.push_back(peer->tag(i).headerOffset());
  for (size_t h : headers)
    for (size_t off = h + 16; off < h + 24; ++off) ourBytes[off] = peerBytes[off];
  if (ourBytes != peerBytes) return false;
  return true;
}

TEST(Rebuild, PeerTablesGiveThePeersTags) {
  ScratchDir tmp;
  for (const char* folder : {"peer-cdx", "peer-cdx-hb"}) {
    const auto dir = std::filesystem::path(FIXTURES_DIR) / folder;
    SCOPED_TRACE(folder);
    for (const char* table : {"plan_sch", "memo", "big"})
      EXPECT_TRUE(rebuildTable(dir, table, tmp.file(std::string(folder) + table + ".cdx"))) << table << ": pages differ";
    // Built by single inserts in the peer: the keys agree, the pages need not.
    rebuildTable(dir, "mledger", tmp.file(std::string(folder) + "mledger.cdx"));
  }
}

TEST(Rebuild, EveryBankTableGivesThePeersKeys) {
  ScratchDir tmp;
  const auto bank = std::filesystem::path(FIXTURES_DIR) / "peer-bank-small";
  size_t tables = 0;
  for (const auto& dir : {bank, bank / "ini"}) {
    for (auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() != ".cdx") continue;
      ++tables;
      rebuildTable(dir, e.path().stem().string(), tmp.file(e.path().filename().string()));
    }
  }
  EXPECT_EQ(tables, 29u);
}

}  // namespace
