// A file semaphore: whoever holds the file open holds the semaphore, because
// the file is opened so that no other process can open it at the same time.
#include <map>
#include <memory>

#include "platform/file.h"
#include "platform/fs.h"
#include "tables/util.h"

namespace tables {

namespace {

// The open semaphore files of a run, by handle number.
struct Semaphores {
  std::map<long, std::unique_ptr<platform::File>> open;
  long nextHandle = 1;
};

}  // namespace

long SETSEMAFOR(Rt& rt, std::string_view name) {
  const std::string path = platform::fs::resolvePath(name, rt.engine.settings().lowerCaseFileNames);
  const bool existed = platform::fs::exists(path);
  platform::File::OpenResult opened =
      platform::File::open(path, existed ? platform::OpenMode::ExclusiveReadOnly : platform::OpenMode::Create);
  if (!opened) return -1;
  Semaphores& semaphores = rt.module<Semaphores>();
  const long handle = semaphores.nextHandle++;
  semaphores.open.emplace(handle, std::move(opened.file));
  return handle;
}

bool CLOSESEMAFOR(Rt& rt, long handle) { return rt.module<Semaphores>().open.erase(handle) > 0; }

}  // namespace tables
