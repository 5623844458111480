#pragma once
// The expected ledger of a full rebuild, computed simply in memory from the
// source tables of a databank: opening balances and operations posted to
// accounts, their groups and analytics, balances presented by the account
// rules, monthly balances carried forward and category totals. Record
// identifiers are not modelled; links are named through their parents.
#include <string>

#include "ledger_image.h"
#include "xbase/core/value.h"

namespace e2e {

struct ModelOptions {
  // The date the program takes for today when the journal is empty.
  xbase::Date today;
};

// Reads the databank in dir (its source tables as they are now, including
// operation identifiers filled in by a rebuild) and returns the image of the
// ledger a full rebuild writes.
LedgerImage expectedLedger(const std::string& dir, const ModelOptions& options = {});

}  // namespace e2e
