#pragma once
// A complete synthetic databank as the accounting application keeps it: the
// source tables and dictionaries with their indexes, the settings tables,
// the label file, the changed-operations marker and the ten empty ledger
// tables. The same options and seed give the same files.
#include <cstdint>
#include <string>

#include "xbase/core/value.h"

namespace gen {

struct BankOptions {
  uint64_t operations = 2000;
  int accounts = 60;          // rows of the chart, groups included
  int months = 6;             // operations are spread over these months
  double analyticShare = 0.3; // share of posting accounts that keep analytics
  bool budget = false;        // label the bank as budget accounting
  uint64_t seed = 1;
  int startYear = 2024;       // the period starts on 1 January of this year
  // The main currency named in the settings (FC_0007), console code page;
  // empty: roubles. Opening balances come in roubles and a few in USD.
  std::string currency;
  // Adds seldom-moving accounts at both ends of the ledger's account order
  // (see edge_accounts.h); off, the chart and journal are as without it.
  bool edgeAccounts = false;
};

struct BankSummary {
  int groups = 0;
  int postingAccounts = 0;
  int analyticAccounts = 0;
  uint64_t operations = 0;
  int openingRows = 0;
  int analyticOpeningRows = 0;
};

// Writes the databank into dir (created when missing; tables of the same
// names are replaced). Throws xbase::Error or std::exception on failure.
BankSummary generateBank(const std::string& dir, const BankOptions& options);

// The 22-character record identifier alphabet, Windows code page.
std::string identifierAlphabet();

}  // namespace gen
