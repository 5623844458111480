#pragma once
// Posting the operations on two threads. The calling thread walks the
// journal, gathers each side and writes the daily family's ledger and
// analytic rows; the second thread writes the daily family's correspondence
// rows and links and the whole monthly family.
//
// The two threads share no table, and every table still receives its writes
// in the order of the journal, so the files come out as a posting on one
// thread leaves them. For the duration the second thread's tables move into
// a run context of its own; the chart rows and hierarchy groups it posts
// with are read on the calling thread and must stay where they are (the
// chart cache is not cleared) until finish().
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ledger/helper_context.h"
#include "ledger/side_posting.h"

namespace ledger::detail {

class PostingThread {
 public:
  // Moves the second thread's tables over and starts it; nullptr, with
  // nothing moved, when the run does not want it, the machine has a single
  // core or no thread can be had (the caller then posts everything itself).
  static std::unique_ptr<PostingThread> start(Rt& rt);
  // Without finish(): the sides not yet posted are dropped, the thread is
  // stopped and the tables come back (for a run already stopping by error).
  ~PostingThread();
  PostingThread(const PostingThread&) = delete;
  PostingThread& operator=(const PostingThread&) = delete;

  // The slot for the next side; commitSide() hands it to the thread once
  // the calling thread has written its part. Throws the thread's failure
  // once it has one.
  SidePosting& nextSide();
  void commitSide();
  // Waits until every side is posted, moves the tables back, carries the
  // widest amount over to LG_LENDTKT and throws the thread's failure, if any.
  void finish();

  // Sides go over in batches, so that the threads meet once per batch.
  struct Batch {
    std::vector<SidePosting> sides;  // kept with their strings' room for reuse
    std::size_t count = 0;
  };

 private:
  explicit PostingThread(Rt& rt);
  void run();
  void postBatch(Batch& batch);
  void handOver();
  void stop(bool dropPending);
  void windUp();

  Rt& rt_;
  HelperContext helper_;  // the second thread's run context and tables
  std::thread thread_;

  std::unique_ptr<Batch> filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> ready_;  // oldest first
  std::vector<std::unique_ptr<Batch>> spare_;
  bool closing_ = false;
  std::atomic<bool> dropping_{false}, failed_{false};
  std::exception_ptr failure_;
};

}  // namespace ledger::detail
