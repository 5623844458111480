// The other process of the marker tests: holds a file open exclusively. It
// reads one command per line and answers each with one line:
//   hold <path>  -> 1 when the file is now open exclusively, else 0
//   release      -> 1 after closing it
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // answers end in "\n" alone
#endif
  std::unique_ptr<platform::File> held;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string command, path;
    in >> command;
    std::getline(in >> std::ws, path);
    if (command == "hold") {
      auto opened = platform::File::open(path, platform::OpenMode::Exclusive);
      const bool ok = static_cast<bool>(opened);
      if (ok) held = std::move(opened.file);
      std::cout << (ok ? 1 : 0) << std::endl;
    } else if (command == "release") {
      held.reset();
      std::cout << 1 << std::endl;
    } else {
      std::cout << "?" << std::endl;
    }
  }
  return 0;
}
