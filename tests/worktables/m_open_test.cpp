// The report work-table catalogue: opening lists of tables, creating work
// tables with their structure and orders, closing what was opened.
#include <gtest/gtest.h>

#include <set>

#include "platform/fs.h"
#include "settings/temp_bank.h"
#include "tables/util.h"
#include "worktables/m_open.h"
#include "xbase/cdx/index_check.h"
#include "xbase/cdx/index_file.h"
#include "xbase/core/codepage.h"
#include "xbase/dbf/table.h"
#include "xbase/work_area.h"

namespace {

using settings_test::list;
using settings_test::TempBank;
using xbase::List;
using xbase::Value;

// Gives each test a fresh databank with a tmp directory inside it, and a run context whose
// GLOBALTMPPATH points there. The path ends with its separator.
class WorkTables : public ::testing::Test {
 protected:
  void SetUp() override {
    bank.copyFixture("peer-bank-small");
    std::filesystem::create_directories(bank.at("tmp"));
    rt = bank.context();
    rt->setVar("GLOBALTASK", Value("00"));
    rt->setVar("GLOBALTMPPATH", Value(bank.dir() + "tmp/"));
  }
  // Resolves the name through the engine first, so a relative name is looked up where the engine
  // itself would look.
  bool fileThere(const Value& name) { return platform::fs::exists(rt->engine.resolve(name.text())); }

  TempBank bank;
  std::unique_ptr<tables::Rt> rt;
};

// Opens the whole catalogue in one call and compares each live area with its layout. The index
// files are checked only after the close, when the exclusive use of the tables has ended.
TEST_F(WorkTables, EveryCatalogueTableIsCreatedWithItsStructureAndSoundOrders) {
  List entries;
  for (const auto& layout : worktables::workTableCatalogue()) entries.emplace_back(layout.name);
  List created;
  ASSERT_TRUE(worktables::M_OPEN_BASE(*rt, entries, created));
  // Each work table adds two names, the table file and then its index file, so entry i owns
  // created[2 * i] and created[2 * i + 1].
  ASSERT_EQ(created.size(), 2 * entries.size());

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& layout = worktables::workTableCatalogue()[i];
    SCOPED_TRACE(layout.name);
    // Entries went in as bare names; a successful open rewrites each in place as a list of five
    // items.
    EXPECT_EQ(entries[i].items().size(), 5u);
    xbase::WorkArea* area = rt->engine.find(layout.name);
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->table().exclusive());
    EXPECT_EQ(area->table().version(), 0x30);
    ASSERT_EQ(area->table().fields().size(), layout.fields.size());
    for (std::size_t f = 0; f < layout.fields.size(); ++f) {
      const auto& got = area->table().fields()[f];
      EXPECT_EQ(std::make_tuple(got.name, got.type, got.len, got.dec),
                std::make_tuple(layout.fields[f].name, layout.fields[f].type, layout.fields[f].len, layout.fields[f].dec));
    }
    ASSERT_EQ(area->orderCount(), static_cast<int>(layout.orders.size()));
    for (std::size_t o = 0; o < layout.orders.size(); ++o) {
      // Orders are numbered from 1 while the catalogue vector starts at 0, hence o + 1. Number 0
      // asks for the order in focus.
      EXPECT_EQ(area->orderKey(static_cast<int>(o + 1)), layout.orders[o].second);
      // The catalogue may leave an order's name empty; then only its key expression is compared.
      if (!layout.orders[o].first.empty()) {
        EXPECT_EQ(area->orderName(static_cast<int>(o + 1)), layout.orders[o].first);
      }
    }
    EXPECT_EQ(area->orderName(0), area->orderName(1)) << "the first order is in focus";
    // A few rows, so the check below walks real keys.
    for (int r = 0; r < 3; ++r) ASSERT_TRUE(area->append());
  }
  for (const Value& file : created) EXPECT_TRUE(fileThere(file)) << file.text();

  worktables::M_CLOSE_BASE(*rt, entries);
  EXPECT_TRUE(rt->engine.usedAreas().empty());
  for (std::size_t i = 0; i < created.size(); i += 2) {
    // i steps over pairs, so i / 2 is the catalogue position: created[6] belongs to layout 3.
    // Closing deletes the files of MY_METKA, while those of the other tables stay on disk.
    const bool metka = worktables::workTableCatalogue()[i / 2].name == "MY_METKA";
    EXPECT_EQ(fileThere(created[i]), !metka) << created[i].text();
    if (metka) continue;
    auto index = xbase::CdxIndex::open(rt->engine.resolve(created[i + 1].text()), {});
    EXPECT_EQ(xbase::cdxCheckIndex(*index), std::vector<std::string>{}) << created[i + 1].text();
  }
}

TEST_F(WorkTables, ANameInLowerCaseOpensTheChartFromTheDatabank) {
  List entries{Value("plan")};
  List created{Value("stale")};
  ASSERT_TRUE(worktables::M_OPEN_BASE(*rt, entries, created));
  // The list is emptied on entry, so the stale name is gone, and a databank table adds no created
  // files.
  EXPECT_TRUE(created.empty());
  xbase::WorkArea* plan = rt->engine.find("PLAN");
  ASSERT_NE(plan, nullptr);
  EXPECT_FALSE(plan->table().exclusive());
  EXPECT_EQ(worktables::TAGNNAME(plan->table().path()), "plan_sch");
  // The name keeps the case it was given although the alias is PLAN. The last item is false
  // because the table was not open before the call.
  EXPECT_TRUE(settings_test::sameValue(entries[0], list({"plan", Value(), Value(), Value(), false})));
}

TEST_F(WorkTables, TablesOpenBeforeStayOpenAndOthersClose) {
  ASSERT_TRUE(tables::NETUSE(*rt, "DIM_ANL", bank.dir() + "dim_anl"));
  // Three entry forms: a bare name, a name followed by a logical that asks for exclusive use, and
  // a name with its own path and the exclusive flag in fourth place.
  List entries{Value("DIM_ANL"), list({"sch_seg", true}), list({"dic", bank.dir() + "dic_elem", "", true})};
  List created;
  ASSERT_TRUE(worktables::M_OPEN_BASE(*rt, entries, created));
  // The fifth item records whether the alias was in use before the call. M_CLOSE_BASE goes by it:
  // DIM_ANL stays open below, and the two tables opened here are closed.
  EXPECT_EQ(entries[0].items()[4], Value(true));
  EXPECT_EQ(entries[1].items()[4], Value(false));
  EXPECT_TRUE(rt->engine.find("SCH_SEG")->table().exclusive());
  EXPECT_TRUE(rt->engine.find("DIC")->table().exclusive());

  worktables::M_CLOSE_BASE(*rt, entries);
  EXPECT_TRUE(rt->engine.used("DIM_ANL"));
  EXPECT_FALSE(rt->engine.used("SCH_SEG"));
  EXPECT_FALSE(rt->engine.used("DIC"));
}

TEST_F(WorkTables, RepeatedWorkTablesGetFilesOfTheirOwn) {
  List entries{Value("TMP"), Value("TMP")};
  List created;
  ASSERT_TRUE(worktables::M_OPEN_BASE(*rt, entries, created));
  ASSERT_EQ(created.size(), 4u);
  // A set drops duplicates, so a size of 4 proves that both tables and both indexes have different
  // file names.
  EXPECT_EQ(std::set<std::string>({created[0].text(), created[1].text(), created[2].text(), created[3].text()}).size(),
            4u);
  EXPECT_EQ(rt->engine.usedAreas().size(), 1u) << "the second open replaces the first under the same alias";
}

TEST_F(WorkTables, AFailedOpenStopsTheListAndLeavesEarlierTablesOpen) {
  List entries{Value("SCH_SEG"), Value("NO_SUCH"), Value("DIM_ANL")};
  List created;
  EXPECT_FALSE(worktables::M_OPEN_BASE(*rt, entries, created));
  EXPECT_TRUE(rt->engine.used("SCH_SEG"));
  EXPECT_FALSE(rt->engine.used("DIM_ANL"));
  EXPECT_FALSE(entries[2].isList()) << "entries after the failure are untouched";
  // The list is now mixed: one opened entry, the one that failed and one still a bare name.
  // Closing must cope with all three and still close SCH_SEG.
  worktables::M_CLOSE_BASE(*rt, entries);
  EXPECT_TRUE(rt->engine.usedAreas().empty());
}

TEST(TagName, IsTheFileNameBetweenDirectoryAndExtension) {
  EXPECT_EQ(worktables::TAGNNAME("C:\\TEMP\\tmp_ABC.CDX"), "tmp_ABC");
  EXPECT_EQ(worktables::TAGNNAME("/tmp/dir.x/tmp_abc.cdx"), "tmp_abc");
  EXPECT_EQ(worktables::TAGNNAME("name"), "name");
  // The dot belongs to the directory, so it must not be taken for the start of an extension.
  EXPECT_EQ(worktables::TAGNNAME("dir.x\\name"), "name");
}

}  // namespace
