#pragma once
// The trial balance a ledger report shows: per month, the sums of the
// level-1 rows of the monthly ledger (opening, turnover and closing, debit
// and credit, in hundredths). The reader process and the tests that watch
// it render it the same way, so that the texts compare.
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

namespace testing_support {

class TrialBalance {
 public:
  static constexpr const char* kAmountFields[6] = {"DT0", "KT0", "DT", "KT", "DT1", "KT1"};

  // A row of `month` ("YYYYMM") with its six amounts in the order above.
  void add(const std::string& month, const std::array<double, 6>& amounts) {
    auto& sums = months_[month];
    for (size_t i = 0; i < sums.size(); ++i) sums[i] += std::llround(amounts[i] * 100.0);
  }
  bool empty() const { return months_.empty(); }
  // "YYYYMM dt0/kt0/dt/kt/dt1/kt1; ..." or "empty".
  std::string text() const {
    if (months_.empty()) return "empty";
    std::string out;
    for (const auto& [month, sums] : months_) {
      if (!out.empty()) out += "; ";
      out += month + " ";
      for (size_t i = 0; i < sums.size(); ++i) out += (i ? "/" : "") + std::to_string(sums[i]);
    }
    return out;
  }

  // Whether a monthly ledger row counts: level 1, the level field's text.
  static bool countsRow(const std::string& level) { return !level.empty() && level[0] == '1'; }

 private:
  std::map<std::string, std::array<int64_t, 6>> months_;
};

}  // namespace testing_support
