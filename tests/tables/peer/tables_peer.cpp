// The second process of the table access tests. Reads commands on standard
// input and answers each with one line:
//   take <path>      -> the SETSEMAFOR handle
//   release <handle> -> 1 or 0 from CLOSESEMAFOR
//   lock <dir> <table> <recno> -> 1 when that record of the table (opened
//                       shared) is locked by this process, else 0
//   rawlock <path> <offset> -> 1 when the one byte at `offset` of the file
//                       (opened shared) is locked by this process, else 0
#include <iostream>
#include <sstream>
#include <string>

#include <memory>
#include <vector>

#include "platform/file.h"
#include "tables/util.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // answers end in "\n" alone
#endif
  tables::Rt rt;
  rt.console.captureToString();
  std::vector<std::unique_ptr<platform::File>> held;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "take") {
      std::string path;
      in >> path;
      std::cout << tables::SETSEMAFOR(rt, path) << std::endl;
    } else if (command == "release") {
      long handle = 0;
      in >> handle;
      std::cout << (tables::CLOSESEMAFOR(rt, handle) ? 1 : 0) << std::endl;
    } else if (command == "lock") {
      std::string dir, table;
      uint32_t recno = 0;
      in >> dir >> table >> recno;
      rt.engine.settings().defaultDirectory = dir;
      bool locked = tables::NETUSE(rt, "T", table);
      if (locked) {
        rt.engine.current().goTo(recno);
        locked = rt.engine.current().rlock();
      }
      std::cout << (locked ? 1 : 0) << std::endl;
    } else if (command == "rawlock") {
      std::string path;
      uint64_t offset = 0;
      in >> path >> offset;
      platform::File::OpenResult opened = platform::File::open(path, platform::OpenMode::Shared);
      const bool locked = opened && opened.file->tryLock(offset, 1);
      if (locked) held.push_back(std::move(opened.file));
      std::cout << (locked ? 1 : 0) << std::endl;
    } else {
      std::cout << "?" << std::endl;
    }
  }
  return 0;
}
