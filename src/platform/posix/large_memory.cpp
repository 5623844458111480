#include "platform/large_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t roundedUp(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
}  // namespace

void* allocateLarge(std::size_t bytes) {
  const std::size_t size = roundedUp(bytes);
  // Mapped one huge page over and trimmed, so the block starts on a huge
  // page boundary and every page of it can be a huge one.
  void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::size_t tail = kHugePage - (aligned - start);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
  // Only advice: where huge pages are off the block stays in small ones.
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void releaseLarge(void* p, std::size_t bytes) noexcept {
  if (p) ::munmap(p, roundedUp(bytes));
}

}  // namespace platform
