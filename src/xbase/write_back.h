#pragma once
// Writing index files back on two threads: the calling thread and one
// helper take the files in turn, the heaviest first, so that the two end
// close together instead of one finishing a large file alone. Files do not
// depend on each other. The helper may be started early, while the caller
// still works on other tables; the caller joins in with finish().
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "xbase/order_source.h"

namespace xbase {

class IndexWriteBack {
 public:
  explicit IndexWriteBack(std::vector<OrderBag*> bags);
  // Waits for the helper; the files it had not taken are left unwritten.
  ~IndexWriteBack();
  IndexWriteBack(const IndexWriteBack&) = delete;
  IndexWriteBack& operator=(const IndexWriteBack&) = delete;

  // Starts the helper on the files not yet taken. False when no thread can
  // be had (the caller then writes everything in work()).
  bool startHelper();
  // More files, taken after those already waiting, heaviest first.
  void add(const std::vector<OrderBag*>& bags);
  // Writes files until none is left, waits for the helper and returns the
  // first failure of either thread (the files after a failure are still
  // written).
  std::exception_ptr finish();

 private:
  OrderBag* take();
  void work();

  std::mutex mutex_;
  std::vector<OrderBag*> bags_;  // in the order they are taken
  size_t next_ = 0;
  std::exception_ptr failure_;
  std::thread helper_;
};

}  // namespace xbase
