#pragma once
// Work cut into parts that run side by side: part 0 on the calling thread,
// the others on threads of their own while they can be had (and `threads`
// allows), the rest after them on the calling thread. Once every part has
// ended, the failure of the lowest part that failed is thrown.
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

template <typename Work>
void runSideBySide(unsigned parts, Work work, bool threads = true) {
  std::vector<std::exception_ptr> failures(parts);
  std::vector<std::thread> besides;
  auto guarded = [&](unsigned i) {
    try {
      work(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  unsigned started = 1;
  try {
    for (; threads && started < parts; ++started) besides.emplace_back(guarded, started);
  } catch (const std::system_error&) {
  }
  if (parts > 0) guarded(0);
  for (std::thread& t : besides) t.join();
  for (unsigned i = started; i < parts; ++i) guarded(i);
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace platform
