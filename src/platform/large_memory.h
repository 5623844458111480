#pragma once
// Memory for the engine's large tables: key filters, remembered seeks and
// queued key changes. They are read at random or filled in long runs, so
// where the system offers it they are backed by huge pages: one page fault
// per two megabytes instead of one per four kilobytes, and far fewer TLB
// misses on random reads. Smaller requests go to the ordinary heap.
#include <cstddef>
#include <new>
#include <vector>

namespace platform {

// From this size on a request is served as a large block.
inline constexpr std::size_t kLargeBlockMin = std::size_t{2} << 20;

// Zero-filled, aligned at least as operator new; throws std::bad_alloc.
void* allocateLarge(std::size_t bytes);
// `bytes` as given to allocateLarge.
void releaseLarge(void* p, std::size_t bytes) noexcept;

template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kLargeBlockMin) return static_cast<T*>(allocateLarge(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kLargeBlockMin) releaseLarge(p, bytes);
    else ::operator delete(p);
  }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace platform
