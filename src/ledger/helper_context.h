#pragma once
// A run context of its own for ledger work on another thread over some of
// the caller's ledger tables. The tables move into it for its life (they
// stay open, positioned and locked as they were) and come back at
// handBack(); the caller's clock and GUID source serve both threads (one
// at a time, unless the source may be called from several at once); the run
// settings and module state the ledger writes read are
// copied. The caller must not touch the moved tables meanwhile.
#include <memory>
#include <string>
#include <vector>

#include "ledger/FMain.h"

namespace ledger::detail {

class HelperContext {
 public:
  // Throws when a table is not open; whatever moved already comes back.
  HelperContext(Rt& rt, std::vector<std::string> tables);
  ~HelperContext();  // hands back, if not done yet, keeping quiet
  HelperContext(const HelperContext&) = delete;
  HelperContext& operator=(const HelperContext&) = delete;

  // Whether the run wants work on other threads and the machine has more
  // than one core.
  static bool wanted(Rt& rt);

  Rt& rt() noexcept { return *helper_; }

  // Moves the tables back and gives the caller its services again; throws
  // the first failure, after trying every table.
  void handBack();
  // Carries the widest amount the helper measured over to the caller's
  // LG_LENDTKT.
  void mergeAmountWidths();

 private:
  struct SharedServices;

  void moveTablesBack();

  Rt& rt_;
  std::unique_ptr<SharedServices> shared_;
  std::unique_ptr<Rt> helper_;
  std::vector<std::string> tables_;
  bool handedBack_ = false;
};

}  // namespace ledger::detail
