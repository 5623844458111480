#pragma once
// Posting the operations on five threads. The calling thread walks the
// journal and gathers each side; for each family one helper writes the
// ledger and analytic rows, and a second, a batch behind it, the
// correspondence rows and links under the rows the first wrote. Parts of
// unequal work share the cores better than fixed halves do: whichever part
// is the heavier, the system scheduler keeps the cores busy. (A family's
// rows and its correspondence on one thread, or the journal walk with the
// daily rows, each took longer than all the rest.)
//
// No two threads share a table, and every table still receives its writes
// in the order of the journal, so the files come out as a posting on one
// thread leaves them. For the duration each helper's tables move into a run
// context of its own; the chart rows and hierarchy groups they post with
// are read on the calling thread and must stay where they are (the chart
// cache is not cleared) until finish().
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
  // Moves the helpers' tables over and starts them; nullptr, with nothing
  // moved, when the run does not want them, the machine has a single core
  // or no thread can be had (the caller then posts everything itself).
  static std::unique_ptr<PostingThread> start(Rt& rt);
  // Without finish(): the sides not yet posted are dropped, the helpers are
  // stopped and the tables come back (for a run already stopping by error).
  ~PostingThread();
  PostingThread(const PostingThread&) = delete;
  PostingThread& operator=(const PostingThread&) = delete;

  // The slot for the next side; commitSide() hands it to the helpers once
  // the calling thread has gathered it. Throws a helper's failure once
  // there is one.
  SidePosting& nextSide();
  void commitSide();
  // Waits until every side is posted, moves the tables back, carries the
  // widest amount over to LG_LENDTKT and throws the first helper failure,
  // if any.
  void finish();

  // Sides go over in batches, so that the threads meet once per batch.
  // Every helper posts every batch; the last one done recycles it. A
  // helper that follows another gets each batch once that one is done
  // with it.
  struct Batch {
    std::vector<SidePosting> sides;  // kept with their strings' room for reuse
    std::size_t count = 0;
    std::size_t lanesLeft = 0;
  };

 private:
  enum class Work { DailyRows, DailyCorrespondence, MonthlyRows, MonthlyCorrespondence };
  // One helper thread with its part of the work and its run context.
  struct Lane {
    Lane(Rt& rt, Work work);
    Work work;
    HelperContext helper;
    std::thread thread;
    std::deque<Batch*> ready;  // oldest first
    Lane* next = nullptr;      // the helper that gets the batches after this one
    bool follows = false;      // gets its batches from another helper, not from the caller
    bool done = false;         // the thread has ended: it hands on nothing more
  };

  explicit PostingThread(Rt& rt);
  void run(Lane& lane);
  void postBatch(Lane& lane, Batch& batch);
  void handOver();
  void stop(bool dropPending);
  void windUp();

  Rt& rt_;
  std::vector<std::unique_ptr<Lane>> lanes_;  // handed back in reverse order
  std::vector<std::unique_ptr<Batch>> batches_;
  Batch* filling_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Batch*> spare_;
  bool closing_ = false;
  std::atomic<bool> dropping_{false}, failed_{false};
  std::exception_ptr failure_;
};

}  // namespace ledger::detail
