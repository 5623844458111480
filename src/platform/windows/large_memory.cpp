#include "platform/large_memory.h"

#include <cstring>

namespace platform {

// Large pages on Windows need a privilege the program does not ask for:
// large blocks come from the ordinary heap.
void* allocateLarge(std::size_t bytes) {
  void* p = ::operator new(bytes);
  std::memset(p, 0, bytes);
  return p;
}

void releaseLarge(void* p, std::size_t) noexcept { ::operator delete(p); }

}  // namespace platform
