// The second process of the shared-index test. It obeys one command per line
// on standard input and answers one line each:
//   open DIR          -> ok | error TEXT   (t.dbf shared, with t.cdx)
//   run SEED COUNT    -> done APPENDED CHANGED REFUSED
//   walk TAG          -> the record numbers of the order's walk
//   close             -> ok
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "shared_updates.h"
#include "xbase/core/error.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // answers end in "\n" alone
#endif
  std::unique_ptr<xbase::Engine> engine;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    try {
      if (cmd == "open") {
        std::string dir;
        in >> dir;
        xbase::EngineSettings s;
        s.defaultDirectory = dir;
        s.deletedHidden = false;
        engine = std::make_unique<xbase::Engine>(s);
        if (engine->use("t.dbf", "T", xbase::Mode::Shared) != xbase::OpenStatus::Ok) {
          std::cout << "error cannot open" << std::endl;
          continue;
        }
        engine->current().orderListAdd("t.cdx");
        std::cout << "ok" << std::endl;
      } else if (cmd == "run") {
        unsigned seed = 0;
        int count = 0;
        in >> seed >> count;
        std::mt19937 rng(seed);
        cdxtest::UpdateCounts n;
        for (int i = 0; i < count; ++i) cdxtest::randomUpdate(engine->current(), rng, n);
        std::cout << "done " << n.appended << " " << n.changed << " " << n.refused << std::endl;
      } else if (cmd == "walk") {
        std::string tag;
        in >> tag;
        std::cout << cdxtest::walkOrder(engine->current(), tag.c_str()) << std::endl;
      } else if (cmd == "close") {
        engine->closeAll();
        std::cout << "ok" << std::endl;
      } else {
        std::cout << "error unknown command" << std::endl;
      }
    } catch (const std::exception& e) {
      std::cout << "error " << e.what() << std::endl;
    }
  }
  return 0;
}
