// Reconciling a table computed on an overlay with the table's own rows: rows
// whose figures stay are left alone, changed ones keep their record and
// identifier, children follow their parents' kept identifiers, new rows take
// deleted records before the table grows, links pair as a multiset.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "ledger/reconcile.h"
#include "xbase/core/date.h"
#include "xbase/dbf/table.h"

namespace {

using ledger::detail::IdMap;
using ledger::detail::reconcileTable;
using ledger::detail::RowKind;
using ledger::detail::TableChanges;
using testing_support::TempDir;
using xbase::Table;
using xbase::Value;

using Row = std::map<std::string, Value>;  // field → value; "*" marks the row deleted

std::vector<uint8_t> image(Table& t, const Row& row) {
  std::vector<uint8_t> rec(t.recordLength());
  t.blankRecord(rec.data());
  for (const auto& [field, v] : row) {
    if (field == "*") rec[0] = '*';
    else t.putField(rec.data(), t.fieldIndex(field), v);
  }
  return rec;
}

// A table of the rows, then an overlay of it (kept in memory) on which
// `compute` makes the run's changes.
struct Overlaid {
  TempDir dir;
  std::unique_ptr<Table> table;
  Overlaid(const std::vector<xbase::FieldSpec>& fields, const std::vector<Row>& rows) {
    const std::string path = dir.file("t.dbf");
    {
      auto t = Table::create(path, fields);
      for (const Row& r : rows) t->append(image(*t, r).data());
      t->close();
    }
    table = Table::openOverlay(path, {platform::OpenMode::Exclusive, {}});
  }
  void put(uint32_t recno, const Row& row) { table->write(recno, image(*table, row).data()); }
  void erase(uint32_t recno) {
    std::vector<uint8_t> rec(table->recordLength());
    table->read(recno, rec.data());
    rec[0] = '*';
    table->write(recno, rec.data());
  }
  void add(const Row& row) { table->append(image(*table, row).data()); }
  TableChanges reconcile(RowKind kind, const std::vector<const IdMap*>& parents = {}, IdMap* own = nullptr,
                         unsigned parts = 1) {
    table->commit();
    return reconcileTable(*table, kind, parents, own, parts);
  }
  std::string field(const TableChanges& ch, size_t i, const std::string& name) {
    const uint8_t* rec = ch.images.data() + i * table->recordLength();
    return table->getField(rec, table->fieldIndex(name)).text();
  }
  double number(const TableChanges& ch, size_t i, const std::string& name) {
    const uint8_t* rec = ch.images.data() + i * table->recordLength();
    return table->getField(rec, table->fieldIndex(name)).number();
  }
};

const xbase::Date kJan = xbase::makeDate(2024, 1, 31), kFeb = xbase::makeDate(2024, 2, 29);

TEST(Reconcile, LedgerRowsKeepTheirRecordsAndIdentifiersAndNewOnesTakeDeletedRecords) {
  Overlaid t({{"ID", 'C', 22, 0}, {"SCHET", 'C', 16, 0}, {"DATE", 'D', 8, 0}, {"DT", 'N', 15, 2}},
             {{{"ID", Value("A1")}, {"SCHET", Value("60")}, {"DATE", Value(kJan)}, {"DT", Value(10.0)}},
              {{"ID", Value("A2")}, {"SCHET", Value("60")}, {"DATE", Value(kFeb)}, {"DT", Value(20.0)}},
              {{"ID", Value("A3")}, {"SCHET", Value("cc")}, {"DATE", Value(kFeb)}, {"DT", Value(5.0)}},
              {{"*", Value()}, {"ID", Value("A4")}, {"SCHET", Value("70")}, {"DATE", Value(kFeb)}},
              {{"ID", Value("A5")}, {"SCHET", Value("80")}, {"DATE", Value(kFeb)}, {"DT", Value(1.0)}}});
  // The run erased February and posted it again: 60 with another figure,
  // account cc spelt in capitals now, 80 gone, 71 new.
  for (uint32_t r : {2u, 3u, 5u}) t.erase(r);
  t.add({{"ID", Value("N1")}, {"SCHET", Value("60")}, {"DATE", Value(kFeb)}, {"DT", Value(25.0)}});
  t.add({{"ID", Value("N2")}, {"SCHET", Value("CC")}, {"DATE", Value(kFeb)}, {"DT", Value(5.0)}});
  t.add({{"ID", Value("N3")}, {"SCHET", Value("71")}, {"DATE", Value(kFeb)}, {"DT", Value(7.0)}});
  IdMap ids;
  const TableChanges ch = t.reconcile(RowKind::Ledger, {}, &ids);

  EXPECT_EQ(ch.rewritten, 2u);
  EXPECT_EQ(ch.recycled, 1u);
  EXPECT_EQ(ch.appended, 0u);
  EXPECT_EQ(ch.deleted, 1u);
  ASSERT_EQ(ch.targets.size(), 3u);
  std::map<uint32_t, size_t> at;
  for (size_t i = 0; i < ch.targets.size(); ++i) at[ch.targets[i]] = i;
  ASSERT_TRUE(at.count(2) && at.count(3) && at.count(4));
  EXPECT_EQ(t.field(ch, at[2], "ID"), "A2                    ");
  EXPECT_EQ(t.number(ch, at[2], "DT"), 25.0);
  EXPECT_EQ(t.field(ch, at[3], "ID"), "A3                    ");
  EXPECT_EQ(t.field(ch, at[3], "SCHET").substr(0, 2), "CC");
  // The new row takes the record that was deleted before the run; the row
  // of 80 leaves the books.
  EXPECT_EQ(t.field(ch, at[4], "ID"), "N3                    ");
  EXPECT_EQ(ch.deletes, std::vector<uint32_t>{5});
  EXPECT_EQ(ids.find("N1                    "), "A2                    ");
  EXPECT_EQ(ids.find("N2                    "), "A3                    ");
  EXPECT_TRUE(ids.find("N3                    ").empty());
}

TEST(Reconcile, UnchangedBooksGiveNoChanges) {
  Overlaid t({{"ID", 'C', 22, 0}, {"SCHET", 'C', 16, 0}, {"DATE", 'D', 8, 0}, {"DT", 'N', 15, 2}},
             {{{"ID", Value("A1")}, {"SCHET", Value("60")}, {"DATE", Value(kJan)}, {"DT", Value(10.0)}},
              {{"ID", Value("A2")}, {"SCHET", Value("62")}, {"DATE", Value(kJan)}, {"DT", Value(3.0)}}});
  t.erase(1);
  t.erase(2);
  t.add({{"ID", Value("N2")}, {"SCHET", Value("62")}, {"DATE", Value(kJan)}, {"DT", Value(3.0)}});
  t.add({{"ID", Value("N1")}, {"SCHET", Value("60")}, {"DATE", Value(kJan)}, {"DT", Value(10.0)}});
  IdMap ids;
  EXPECT_TRUE(t.reconcile(RowKind::Ledger, {}, &ids).empty());
  EXPECT_EQ(ids.size(), 2u);
}

TEST(Reconcile, ChildrenAreComparedUnderTheirParentsKeptIdentifiers) {
  IdMap parents;
  parents.add("N1                    ", "A2                    ");
  parents.seal();
  Overlaid t({{"ID", 'C', 22, 0}, {"PARENT_ID", 'C', 22, 0}, {"KORSCHET", 'C', 16, 0}, {"DT", 'N', 15, 2}},
             {{{"ID", Value("K1")}, {"PARENT_ID", Value("A2")}, {"KORSCHET", Value("62")}, {"DT", Value(20.0)}},
              {{"ID", Value("K2")}, {"PARENT_ID", Value("A2")}, {"KORSCHET", Value("70")}, {"DT", Value(4.0)}}});
  t.erase(1);
  t.erase(2);
  t.add({{"ID", Value("KN1")}, {"PARENT_ID", Value("N1")}, {"KORSCHET", Value("62")}, {"DT", Value(25.0)}});
  t.add({{"ID", Value("KN2")}, {"PARENT_ID", Value("N1")}, {"KORSCHET", Value("70")}, {"DT", Value(4.0)}});
  t.add({{"ID", Value("KN3")}, {"PARENT_ID", Value("N9")}, {"KORSCHET", Value("90")}, {"DT", Value(1.0)}});
  IdMap own;
  const TableChanges ch = t.reconcile(RowKind::Correspondence, {&parents}, &own);
  EXPECT_EQ(ch.rewritten, 1u);
  EXPECT_EQ(ch.appended, 1u);
  ASSERT_EQ(ch.targets.size(), 2u);
  EXPECT_EQ(ch.targets[0], 1u);
  EXPECT_EQ(t.field(ch, 0, "ID"), "K1                    ");
  EXPECT_EQ(t.field(ch, 0, "PARENT_ID"), "A2                    ");
  // A row under a parent that was not matched keeps its parent as computed.
  EXPECT_EQ(ch.targets[1], 0u);
  EXPECT_EQ(t.field(ch, 1, "PARENT_ID"), "N9                    ");
  EXPECT_EQ(own.find("KN2                   "), "K2                    ");
}

TEST(Reconcile, AnEmptiedChildTableIsTakenWholeOnlyBesideParentsAsComputed) {
  const std::vector<xbase::FieldSpec> fields{
      {"ID", 'C', 22, 0}, {"PARENT_ID", 'C', 22, 0}, {"KORSCHET", 'C', 16, 0}, {"DT", 'N', 15, 2}};
  auto fill = [](Overlaid& t) {
    t.add({{"ID", Value("KN1")}, {"PARENT_ID", Value("N1")}, {"KORSCHET", Value("62")}, {"DT", Value(25.0)}});
    t.add({{"ID", Value("KN2")}, {"PARENT_ID", Value("N7")}, {"KORSCHET", Value("70")}, {"DT", Value(4.0)}});
  };
  IdMap asComputed;
  asComputed.seal();
  Overlaid whole(fields, {});
  fill(whole);
  const TableChanges taken = whole.reconcile(RowKind::Correspondence, {&asComputed});
  EXPECT_TRUE(taken.computedWhole);
  EXPECT_EQ(taken.appended, 2u);

  // The parents kept a row of their own: the children must point to it.
  IdMap kept;
  kept.add("N1                    ", "A2                    ");
  kept.seal();
  Overlaid mapped(fields, {});
  fill(mapped);
  const TableChanges ch = mapped.reconcile(RowKind::Correspondence, {&kept});
  EXPECT_FALSE(ch.computedWhole);
  ASSERT_EQ(ch.targets, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(mapped.field(ch, 0, "PARENT_ID"), "A2                    ");
  EXPECT_EQ(mapped.field(ch, 1, "PARENT_ID"), "N7                    ");
}

TEST(Reconcile, LinksPairAsAMultiset) {
  Overlaid t({{"PARENT_ID", 'C', 22, 0}, {"MAIN_ID", 'C', 22, 0}},
             {{{"PARENT_ID", Value("P")}, {"MAIN_ID", Value("X")}},
              {{"PARENT_ID", Value("P")}, {"MAIN_ID", Value("X")}},
              {{"PARENT_ID", Value("P")}, {"MAIN_ID", Value("Y")}}});
  for (uint32_t r : {1u, 2u, 3u}) t.erase(r);
  t.add({{"PARENT_ID", Value("P")}, {"MAIN_ID", Value("Y")}});
  t.add({{"PARENT_ID", Value("P")}, {"MAIN_ID", Value("X")}});
  t.add({{"PARENT_ID", Value("P")}, {"MAIN_ID", Value("Y")}});
  const TableChanges ch = t.reconcile(RowKind::Link);
  // One X and one Y stay where they are; the second X's record takes the
  // second Y.
  EXPECT_EQ(ch.rewritten + ch.appended + ch.deleted, 0u);
  EXPECT_EQ(ch.recycled, 1u);
  ASSERT_EQ(ch.targets.size(), 1u);
  EXPECT_EQ(ch.targets[0], 2u);
  EXPECT_EQ(t.field(ch, 0, "MAIN_ID").substr(0, 1), "Y");
}

// The records compared in stretches side by side give the changes one
// pass gives, in the same order, and the same identifiers kept.
TEST(Reconcile, StretchesSideBySideGiveTheChangesOfOnePass) {
  std::vector<Row> rows;
  for (int i = 0; i < 40; ++i)
    rows.push_back({{"ID", Value("A" + std::to_string(i))},
                    {"SCHET", Value(std::to_string(60 + i % 7))},
                    {"DATE", Value(xbase::makeDate(2024, 1 + i / 7, 1))},
                    {"DT", Value(double(i))}});
  rows[5]["*"] = Value();
  Overlaid t({{"ID", 'C', 22, 0}, {"SCHET", 'C', 16, 0}, {"DATE", 'D', 8, 0}, {"DT", 'N', 15, 2}}, rows);
  // Every other row from the tenth on erased and posted again, some with
  // other figures, some gone, a few new ones; one row changed in place.
  for (uint32_t r = 10; r <= 40; r += 2) t.erase(r);
  for (int i = 9; i < 40; i += 2) {
    if (i % 5 == 0) continue;
    Row again = rows[static_cast<size_t>(i)];
    again["ID"] = Value("N" + std::to_string(i));
    if (i % 3 == 0) again["DT"] = Value(i + 0.5);
    t.add(again);
  }
  for (int i = 0; i < 2; ++i)
    t.add({{"ID", Value("X" + std::to_string(i))}, {"SCHET", Value("90")}, {"DATE", Value(kFeb)}});
  t.put(3, {{"ID", Value("A2")}, {"SCHET", Value("62")}, {"DATE", Value(kJan)}, {"DT", Value(99.0)}});

  IdMap onePassIds;
  const TableChanges onePass = t.reconcile(RowKind::Ledger, {}, &onePassIds, 1);
  ASSERT_FALSE(onePass.targets.empty());
  ASSERT_FALSE(onePass.deletes.empty());
  for (unsigned parts : {2u, 3u, 7u, 500u}) {
    SCOPED_TRACE(parts);
    IdMap ids;
    const TableChanges ch = t.reconcile(RowKind::Ledger, {}, &ids, parts);
    EXPECT_EQ(ch.targets, onePass.targets);
    EXPECT_EQ(ch.images, onePass.images);
    EXPECT_EQ(ch.deletes, onePass.deletes);
    EXPECT_EQ(std::vector<uint64_t>({ch.rewritten, ch.recycled, ch.appended, ch.deleted}),
              std::vector<uint64_t>({onePass.rewritten, onePass.recycled, onePass.appended, onePass.deleted}));
    ASSERT_EQ(ids.size(), onePassIds.size());
    for (int i = 9; i < 40; i += 2) {
      const std::string id = "N" + std::to_string(i) + std::string(22 - 1 - std::to_string(i).size(), ' ');
      EXPECT_EQ(ids.find(id), onePassIds.find(id)) << id;
    }
  }
}

}  // namespace
