#pragma once
// Whether another process waits for a byte-range lock, for tests that must
// release a lock only once the other side really waits for it.
#include <chrono>
#include <cstdint>
#include <string>

#ifdef __linux__
#include <sys/stat.h>

#include <fstream>
#include <thread>
#endif

namespace testing_support {

// True once some process waits in the kernel for a lock on `path` starting
// at `offset`, as /proc/locks lists it ("->" marks a blocked request). Other
// systems have no such view and answer true at once.
inline bool blockedWaiterSeen(const std::string& path, uint64_t offset) {
#ifdef __linux__
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " " + std::to_string(offset) + " ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
    std::this_thread::yield();
  }
  return false;
#else
  (void)path;
  (void)offset;
  return true;
#endif
}

}  // namespace testing_support
