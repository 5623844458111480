// The second process of the table tests. It opens one table shared and
// obeys one command per line on standard input, answering one line each:
//   open PATH indexed|plain   -> ok | error TEXT
//   lock N / unlock N         -> ok | refused
//   append ID                 -> the new record number (0 when refused)
//   count                     -> the record count
//   get N FIELD               -> the field's value as a number
//   bump N FIELD              -> lock N, re-read, add 1 to FIELD, write, unlock: ok | refused
//   index PATH                -> opens an index file shared: ok | error TEXT
//   index-lock                -> waiting, then granted once it holds the index's read lock
//   index-unlock              -> ok
//   index-version             -> the index's change counter (u32 big-endian at 8)
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "xbase/core/error.h"
#include "xbase/dbf/table.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // answers end in "\n" alone
#endif
  std::unique_ptr<xbase::Table> table;
  std::unique_ptr<platform::File> indexFile;
  constexpr uint64_t kIndexLockByte = 0x7FFFFFFE;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    try {
      if (cmd == "open") {
        std::string path, layout;
        in >> path >> layout;
        table = xbase::Table::open(path, platform::OpenMode::Shared);
        if (!table) {
          std::cout << "error cannot open" << std::endl;
          continue;
        }
        table->setLockLayout(layout == "indexed" ? xbase::LockLayout::Indexed : xbase::LockLayout::Plain);
        std::cout << "ok" << std::endl;
      } else if (cmd == "index") {
        std::string path;
        in >> path;
        auto r = platform::File::open(path, platform::OpenMode::Shared);
        indexFile = std::move(r.file);
        std::cout << (indexFile ? "ok" : "error " + r.message) << std::endl;
      } else if (cmd == "index-lock") {
        std::cout << "waiting" << std::endl;
        indexFile->lock(kIndexLockByte, 1, platform::LockKind::Shared);
        std::cout << "granted" << std::endl;
      } else if (cmd == "index-unlock") {
        indexFile->unlock(kIndexLockByte, 1);
        std::cout << "ok" << std::endl;
      } else if (cmd == "index-version") {
        uint8_t b[4] = {};
        indexFile->readAt(8, b, 4);
        std::cout << ((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]) << std::endl;
      } else if (cmd == "lock") {
        uint32_t n = 0;
        in >> n;
        std::cout << (table->tryLockRecord(n) ? "ok" : "refused") << std::endl;
      } else if (cmd == "unlock") {
        uint32_t n = 0;
        in >> n;
        table->unlockRecord(n);
        std::cout << "ok" << std::endl;
      } else if (cmd == "append") {
        int id = 0;
        in >> id;
        std::vector<uint8_t> rec(table->recordLength());
        table->blankRecord(rec.data());
        table->putField(rec.data(), 0, xbase::Value(id));
        const uint32_t recno = table->append(rec.data());
        if (recno) table->unlockRecord(recno);
        std::cout << recno << std::endl;
      } else if (cmd == "count") {
        std::cout << table->recordCount() << std::endl;
      } else if (cmd == "get" || cmd == "bump") {
        uint32_t n = 0;
        std::string field;
        in >> n >> field;
        const int index = table->fieldIndex(field);
        std::vector<uint8_t> rec(table->recordLength());
        if (cmd == "get") {
          table->read(n, rec.data());
          std::cout << table->getField(rec.data(), index).number() << std::endl;
          continue;
        }
        if (!table->tryLockRecord(n)) {
          std::cout << "refused" << std::endl;
          continue;
        }
        table->read(n, rec.data());
        table->putField(rec.data(), index, xbase::Value(table->getField(rec.data(), index).number() + 1));
        table->write(n, rec.data());
        table->unlockRecord(n);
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
