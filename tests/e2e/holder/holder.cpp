// The other process of the end-to-end tests: holds table files open the way
// the accounting application does. Reads one command per line and answers
// each with one line:
//   shared <path>     -> 1 when the table is now open shared, else 0
//   exclusive <path>  -> 1 when the table is now open exclusively, else 0
//   close             -> 1 after closing every table it holds
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "xbase/dbf/table.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // answers end in "\n" alone
#endif
  std::vector<std::unique_ptr<xbase::Table>> held;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string command, path;
    in >> command >> path;
    if (command == "shared" || command == "exclusive") {
      const auto mode = command == "shared" ? platform::OpenMode::Shared : platform::OpenMode::Exclusive;
      auto table = xbase::Table::open(path, mode);
      const bool ok = table != nullptr;
      if (ok) held.push_back(std::move(table));
      std::cout << (ok ? 1 : 0) << std::endl;
    } else if (command == "close") {
      held.clear();
      std::cout << 1 << std::endl;
    } else {
      std::cout << "?" << std::endl;
    }
  }
  return 0;
}
