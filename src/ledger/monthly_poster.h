#pragma once
// Posting the monthly family on a second thread while the calling thread
// walks the journal and posts the daily family.
//
// The two families share no table, and each still receives its own writes
// in the order of the journal, so the files come out as a posting on one
// thread leaves them. For the duration the monthly tables move into a run
// context of the poster's own; the chart rows it posts with are read on the
// calling thread and must stay where they are (the chart cache is not
// cleared) until finish().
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

#include "ledger/side_posting.h"

namespace ledger::detail {

class MonthlyPoster {
 public:
  // Moves the monthly tables over and starts the thread; nullptr, with
  // nothing moved, when the run does not want the thread, the machine has a
  // single core or no thread can be had (the caller then posts both
  // families itself).
  static std::unique_ptr<MonthlyPoster> start(Rt& rt);
  // Without finish(): the sides not yet posted are dropped, the thread is
  // stopped and the tables come back (for a run already stopping by error).
  ~MonthlyPoster();
  MonthlyPoster(const MonthlyPoster&) = delete;
  MonthlyPoster& operator=(const MonthlyPoster&) = delete;

  // The slot for the next side; commitSide() hands it to the thread. Throws
  // the poster's failure once it has one.
  SidePosting& nextSide();
  void commitSide();
  // Waits until every side is posted, moves the tables back, carries the
  // widest amount over to LG_LENDTKT and throws the poster's failure, if any.
  void finish();

  // Sides go over in batches, so that the threads meet once per batch.
  struct Batch {
    std::vector<SidePosting> sides;  // kept with their strings' room for reuse
    std::size_t count = 0;
  };

 private:
  struct SharedServices;

  explicit MonthlyPoster(Rt& rt);
  void moveTablesOver();
  void moveTablesBack();
  void run();
  void postBatch(const Batch& batch);
  void handOver();
  void stop(bool dropPending);
  void windUp();

  Rt& rt_;
  std::unique_ptr<SharedServices> shared_;
  std::unique_ptr<Rt> poster_;
  std::vector<std::string> tables_;
  std::thread thread_;

  std::unique_ptr<Batch> filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> ready_;  // oldest first
  std::vector<std::unique_ptr<Batch>> spare_;
  bool closing_ = false;
  std::atomic<bool> dropping_{false}, failed_{false};
  std::exception_ptr failure_;
  bool wound_up_ = false;
};

}  // namespace ledger::detail
