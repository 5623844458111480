#pragma once
// Shared steps of the end-to-end tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "ledger_image.h"
#include "ledger_model.h"

namespace e2e {

// Fails the current test (and returns false) when the rebuild program is missing.
inline bool programBuilt() {
  const std::string p = rebuildProgram();
  if (p.empty()) {
    ADD_FAILURE() << "ledger-rebuild is not part of this build";
    return false;
  }
  return true;
}

// A small generated bank: 40 accounts, three months.
inline gen::BankOptions smallBank(uint64_t seed, uint64_t operations = 400) {
  gen::BankOptions o;
  o.operations = operations;
  o.accounts = 40;
  o.months = 3;
  o.seed = seed;
  return o;
}

inline std::string joinLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// The ledger in dir equals the model's, every index is sound, the marker is
// reset and no account keeps a change date.
void expectLedgerAsModelled(const std::string& dir);
// Two ledgers hold the same rows (identifiers and order aside).
void expectSameLedger(const std::string& expectedDir, const std::string& actualDir);

}  // namespace e2e
