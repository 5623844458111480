// The other process of the concurrent-change tests: works on a databank the
// way the accounting application does, on our engine. Takes the databank
// directory as its argument, reads one command per line and answers each
// with one line:
//   change <seed>  -> "1 <marker>" after applying a change set (operations
//                     added, altered and deleted under record locks, each
//                     marked through the marker routine), "0 <why>" on error
//   hold-last      -> "1 <code>" once it holds the lock of the last chart row
//                     that has a change date (order CODE_UPD), "0" when no
//                     row has one
//   await-clearing -> "1" once every other row has lost its change date (the
//                     rebuild is clearing them and waits for the held row),
//                     "0" when that does not happen within many looks
//   release        -> "1" after letting the held row go
//   append-row <table>  -> "1" after appending a row to the ledger table
//                     (account FOREIGN, the date of its last row), indexed,
//                     as the application appends
//   rewrite-row <table> -> "1" after giving the table's last row the
//                     account FOREIGN under its record lock, indexed
#include <iostream>
#include <memory>
#include <string>

#include "gen/change_set.h"
#include "tables/rt.h"
#include "tables/util.h"
#include "xbase/cdx/cdx_driver.h"
#include "xbase/core/error.h"
#include "xbase/work_area.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr long kClearingLooks = 2'000'000;

class HeldRow {
 public:
  explicit HeldRow(const std::string& dir) {
    if (!rt_.engine.indexDriver()) rt_.engine.setIndexDriver(std::make_unique<xbase::CdxIndexDriver>());
    if (!tables::NETUSE(rt_, "Chart", dir + "plan_sch")) throw xbase::Error("open", dir + "plan_sch", "not opened");
    chart().setOrder(std::string_view("CODE_UPD"));
  }
  // The code of the row now held, or "" when no row has a change date.
  std::string holdLast() {
    xbase::WorkArea& a = chart();
    a.goBottom();
    if (a.eof() || !a.rlock()) return {};
    held_ = a.recno();
    return a.fieldGet("SCHET").text();
  }
  bool awaitClearing() {
    xbase::WorkArea& a = chart();
    for (long look = 0; look < kClearingLooks; ++look) {
      a.goTop();
      if (a.eof() || a.recno() == held_) return true;
    }
    return false;
  }
  void release() {
    chart().unlock();
    held_ = 0;
  }

 private:
  xbase::WorkArea& chart() { return rt_.engine.select("Chart"); }
  tables::Rt rt_;
  uint32_t held_ = 0;
};

// One row of a ledger table written as the application writes it: shared,
// under its locks, its keys updated.
void writeForeignRow(const std::string& dir, const std::string& table, bool append) {
  tables::Rt rt;
  rt.engine.setIndexDriver(std::make_unique<xbase::CdxIndexDriver>());
  if (!tables::NETUSE(rt, "Foreign", dir + table)) throw xbase::Error("open", dir + table, "not opened");
  xbase::WorkArea& a = rt.engine.select("Foreign");
  a.goBottom();
  if (append) {
    const xbase::Value date = a.fieldGet("DATE");
    if (!a.append()) throw xbase::Error("append", dir + table, "refused");
    a.fieldPut("DATE", date);
  } else if (!a.rlock()) {
    throw xbase::Error("lock", dir + table, "its last row is locked");
  }
  a.fieldPut("SCHET", xbase::Value(std::string("FOREIGN")));
  a.unlock();
  rt.engine.close("Foreign");
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // answers end in "\n" alone
#endif
  if (argc < 2) return 2;
  std::string dir = argv[1];
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  std::unique_ptr<HeldRow> held;
  for (std::string line; std::getline(std::cin, line);) {
    try {
      if (line.rfind("change ", 0) == 0) {
        const gen::ChangeSummary s = gen::applyChangeSet(dir, std::stoull(line.substr(7)));
        std::cout << "1 " << s.marker << std::endl;
      } else if (line == "hold-last") {
        held = std::make_unique<HeldRow>(dir);
        const std::string code = held->holdLast();
        std::cout << (code.empty() ? "0" : "1 " + code) << std::endl;
      } else if (line == "await-clearing") {
        std::cout << (held && held->awaitClearing() ? "1" : "0") << std::endl;
      } else if (line == "release") {
        held.reset();
        std::cout << 1 << std::endl;
      } else if (line.rfind("append-row ", 0) == 0 || line.rfind("rewrite-row ", 0) == 0) {
        const size_t gap = line.find(' ');
        writeForeignRow(dir, line.substr(gap + 1), line[0] == 'a');
        std::cout << 1 << std::endl;
      } else {
        std::cout << "?" << std::endl;
      }
    } catch (const std::exception& e) {
      std::cout << "0 " << e.what() << std::endl;
    }
  }
  return 0;
}
