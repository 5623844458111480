// Peer-written tables read through work areas: every table of the small
// databank opens read-only, and a walk shows exactly the rows its dump lists
// without the delete mark, in record order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine_fixture.h"

namespace engine_test {
namespace {

// Record numbers of the dump's rows without the delete mark ("n|-|...").
std::vector<uint32_t> liveRows(const std::filesystem::path& dump) {
  std::vector<uint32_t> rows;
  std::ifstream in(dump);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t bar = line.find('|');
    if (bar != std::string::npos && line.compare(bar, 3, "|-|") == 0)
      rows.push_back(static_cast<uint32_t>(std::stoul(line.substr(0, bar))));
  }
  return rows;
}

TEST(PeerTables, WalksShowTheRowsWithoutTheDeleteMark) {
  const std::filesystem::path bank = std::filesystem::path(FIXTURES_DIR) / "peer-bank-small";
  xbase::Engine engine;
  engine.settings().defaultDirectory = bank.string() + "/";
  int tables = 0;
  for (const auto& entry : std::filesystem::directory_iterator(bank)) {
    if (entry.path().extension() != ".dbf") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ASSERT_EQ(engine.use(name, "", xbase::Mode::ReadOnly), xbase::OpenStatus::Ok);
    xbase::WorkArea& wa = engine.current();
    std::vector<uint32_t> seen;
    for (wa.goTop(); !wa.eof(); wa.skip()) seen.push_back(wa.recno());
    std::filesystem::path dump = entry.path();
    EXPECT_EQ(seen, liveRows(dump.replace_extension(".dump.txt")));
    wa.close();
    ++tables;
  }
  EXPECT_GE(tables, 27);
}

}  // namespace
}  // namespace engine_test
