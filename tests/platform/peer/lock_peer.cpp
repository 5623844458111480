// The other process of the two-process platform tests. It reads one command
// per line from standard input and answers each with one line:
//   open <shared|exclusive|shared-ro|exclusive-ro|create> <path>
//                                   -> ok | sharing | notfound | denied | failed
//   close                           -> ok
//   trylock <offset> <len> <x|s>    -> granted | refused
//   lock <offset> <len> <x|s>       -> waiting, then granted once it has the lock
//   unlock <offset> <len>           -> ok
//   classic-trylock <offset> <len>  -> granted | refused | unsupported
//                                      (a process-owned POSIX lock, as older drivers take)
//   emit <hex bytes>                -> the bytes, written as they are
//   path                            -> the program's own path
// Offsets and lengths are hexadecimal. Errors answer "error <text>".
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/paths.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace {

void answer(const std::string& s) { platform::consoleWrite(s + "\n"); }

const char* statusWord(platform::OpenStatus s) {
  switch (s) {
    case platform::OpenStatus::Ok: return "ok";
    case platform::OpenStatus::SharingViolation: return "sharing";
    case platform::OpenStatus::NotFound: return "notfound";
    case platform::OpenStatus::AccessDenied: return "denied";
    default: return "failed";
  }
}

std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

int main() {
  std::unique_ptr<platform::File> file;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    try {
      if (cmd == "open") {
        std::string mode, path;
        in >> mode >> std::ws;
        std::getline(in, path);
        platform::OpenMode m = mode == "exclusive"     ? platform::OpenMode::Exclusive
                               : mode == "shared-ro"   ? platform::OpenMode::SharedReadOnly
                               : mode == "exclusive-ro" ? platform::OpenMode::ExclusiveReadOnly
                               : mode == "create"      ? platform::OpenMode::Create
                                                       : platform::OpenMode::Shared;
        file.reset();
        auto r = platform::File::open(path, m);
        file = std::move(r.file);
        answer(statusWord(r.status));
      } else if (cmd == "close") {
        file.reset();
        answer("ok");
      } else if (cmd == "trylock" || cmd == "lock" || cmd == "unlock" || cmd == "classic-trylock") {
        uint64_t offset = 0, len = 0;
        std::string kind;
        in >> std::hex >> offset >> len >> kind;
        if (!file) throw std::runtime_error("no file open");
        const auto k = kind == "s" ? platform::LockKind::Shared : platform::LockKind::Exclusive;
        if (cmd == "trylock") {
          answer(file->tryLock(offset, len, k) ? "granted" : "refused");
        } else if (cmd == "lock") {
          answer("waiting");
          file->lock(offset, len, k);
          answer("granted");
        } else if (cmd == "unlock") {
          file->unlock(offset, len);
          answer("ok");
        } else {
#ifdef _WIN32
          answer("unsupported");
#else
          struct flock fl {};
          fl.l_type = F_WRLCK;
          fl.l_whence = SEEK_SET;
          fl.l_start = static_cast<off_t>(offset);
          fl.l_len = static_cast<off_t>(len);
          answer(fcntl(static_cast<int>(file->nativeHandle()), F_SETLK, &fl) == 0 ? "granted" : "refused");
#endif
        }
      } else if (cmd == "emit") {
        std::string hex;
        in >> hex;
        platform::consoleWrite(fromHex(hex));
      } else if (cmd == "path") {
        answer(platform::programPath());
      } else {
        answer("error unknown command " + cmd);
      }
    } catch (const std::exception& e) {
      answer(std::string("error ") + e.what());
    }
  }
  return 0;
}
