#pragma once
// Accounts at both ends of the ledger's account order that move seldom.
// The first account of the order is an off-balance ("001") or a
// letter-coded one ("00Б"), the last a letter-coded one ("ЯЯ", or a group
// "ЯЯ" over one sub-account), and most charts get a group ("ЮЮ") whose two
// sub-accounts only move against each other, so that it closes every month
// at zero. None has an opening balance. Each first moves two months or
// more after the period start where the journal covers three months or
// more (else in its last month); some move only once, others again after
// one or two months without movement and then now and then, and some end
// at a zero balance. Off-balance accounts move on one side only, the
// others against a regular posting account.
#include <cstdint>
#include <string>
#include <vector>

#include "gen/planned_account.h"
#include "gen/random.h"
#include "xbase/core/value.h"

namespace gen {

struct EdgeOperation {
  xbase::Date date;
  std::string debit, credit;  // one of them blank for an off-balance account
  std::string debitCode, creditCode;
  double amount = 0;
};

class EdgeAccounts {
 public:
  explicit EdgeAccounts(uint64_t seed);

  // Appends the accounts to the chart.
  void addTo(std::vector<PlannedAccount>& chart) const;

  // The operations that move them within `months` months from `start`,
  // against accounts picked from `counterparts` (regular posting accounts,
  // at least one), in date order.
  std::vector<EdgeOperation> operations(xbase::Date start, int months,
                                        const std::vector<const PlannedAccount*>& counterparts);

 private:
  enum class Movement {
    OneSided,    // an off-balance account: the other side stays blank
    Against,     // against a regular posting account
    Offsetting,  // the two sub-accounts of the zero group, against each other
  };
  struct Edge {
    PlannedAccount account;
    Movement movement;
  };

  void add(PlannedAccount a, Movement m);
  PlannedAccount account(const std::string& code, const std::string& name, char status, const std::string& category);
  void maybeAnalytic(PlannedAccount& a);
  std::vector<int> movementMonths(int months);
  // The account's code as an operation writes it: now and then in another case.
  std::string spelled(const PlannedAccount& a);

  Random rnd_;
  std::vector<Edge> edges_;
};

}  // namespace gen
