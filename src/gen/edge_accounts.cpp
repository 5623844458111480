#include "gen/edge_accounts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "xbase/core/codepage.h"
#include "xbase/core/date.h"

namespace gen {

namespace {

using xbase::Date;

// The seed of the edge accounts' own random source, apart from the rest of
// the bank's, so that the regular accounts and operations of a seed stay
// the same with and without them.
constexpr uint64_t kEdgeStream = 0xED6EAC0ULL;

double edgeAmount(Random& rnd) { return std::floor(rnd.unit() * 1e6) / 100.0 + 0.01; }

}  // namespace

EdgeAccounts::EdgeAccounts(uint64_t seed) : rnd_(seed ^ kEdgeStream) {
  // First in the order: the codes sort before every two-digit code.
  switch (rnd_.below(3)) {
    case 0: add(account("001", ANSI("Арендованные основные средства").str(), '2', "4"), Movement::OneSided); break;
    case 1: add(account(ANSI("00Б").str(), ANSI("Бланки строгой отчетности").str(), '2', "4"), Movement::OneSided); break;
    default: {
      PlannedAccount a = account(ANSI("00б").str(), ANSI("Расчеты по претензиям").str(), '1', "1");
      maybeAnalytic(a);
      add(a, Movement::Against);
    }
  }
  // A group that closes at zero: its sub-accounts only move against each other.
  if (rnd_.chance(0.75)) {
    PlannedAccount group = account(ANSI("ЮЮ").str(), ANSI("Внутренние расчеты").str(), '0', "3");
    group.typeSch = kActivePassive;
    add(group, Movement::Offsetting);
    for (const char* n : {".01", ".02"}) {
      PlannedAccount sub = account(ANSI("юЮ").str() + n, ANSI("Внутренние расчеты").str(), '1', "3");
      sub.typeSch = kActivePassive;
      sub.depth = 2;
      add(sub, Movement::Offsetting);
    }
  }
  // Last in the order: letters sort after digits, and Я after every letter.
  const std::string last = rnd_.chance(0.5) ? ANSI("ЯЯ").str() : ANSI("яЯ").str();
  switch (rnd_.below(3)) {
    case 0: add(account(last, ANSI("Обеспечения полученные").str(), '2', "4"), Movement::OneSided); break;
    case 1: {
      PlannedAccount a = account(last, ANSI("Целевое финансирование").str(), '1', "2");
      maybeAnalytic(a);
      add(a, Movement::Against);
      break;
    }
    default: {
      add(account(last, ANSI("Прочие счета").str(), '0', "2"), Movement::Against);
      const char status = rnd_.chance(0.5) ? '1' : '2';
      PlannedAccount sub = account(last + ".01", ANSI("Прочие счета: субсчет").str(), status, "2");
      sub.depth = 2;
      if (status == '1') maybeAnalytic(sub);
      add(sub, status == '1' ? Movement::Against : Movement::OneSided);
    }
  }
}

PlannedAccount EdgeAccounts::account(const std::string& code, const std::string& name, char status,
                                     const std::string& category) {
  PlannedAccount a;
  a.code = code;
  a.name = name;
  a.status = status;
  a.category = category;
  a.typeSch = rnd_.chance(0.5) ? kActive : kActivePassive;
  return a;
}

void EdgeAccounts::maybeAnalytic(PlannedAccount& a) {
  if (!rnd_.chance(0.5)) return;
  a.analytic = true;
  char buf[16];
  std::snprintf(buf, sizeof buf, "E%d", rnd_.between(100, 999));
  a.codes.push_back(buf);
}

void EdgeAccounts::add(PlannedAccount a, Movement m) { edges_.push_back({std::move(a), m}); }

void EdgeAccounts::addTo(std::vector<PlannedAccount>& chart) const {
  for (const Edge& e : edges_) chart.push_back(e.account);
}

std::vector<int> EdgeAccounts::movementMonths(int months) {
  // The first movement comes two months or more after the start where the
  // journal is long enough, leaving months to carry into after it; the
  // second after a month or two without movement, any others after none
  // to two.
  const int earliest = std::min(2, months - 1);
  int m = rnd_.between(earliest, std::max(earliest, months - 2));
  std::vector<int> out{m};
  if (rnd_.chance(0.35)) return out;  // moves only once
  for (int step = rnd_.between(2, 3); (m += step) < months; step = rnd_.between(1, 3)) {
    out.push_back(m);
    if (rnd_.chance(0.3)) break;
  }
  return out;
}

std::string EdgeAccounts::spelled(const PlannedAccount& a) {
  return rnd_.chance(0.2) ? xbase::upper(a.code) : a.code;
}

std::vector<EdgeOperation> EdgeAccounts::operations(Date start, int months,
                                                    const std::vector<const PlannedAccount*>& counterparts) {
  std::vector<EdgeOperation> ops;
  auto dayIn = [&](int month) {
    const Date first = xbase::addMonths(start, month);
    const int days = xbase::eom(first).jdn - first.jdn + 1;
    return Date{first.jdn + rnd_.between(0, days - 1)};
  };
  const PlannedAccount* offsetFirst = nullptr;
  for (const Edge& e : edges_) {
    const PlannedAccount& a = e.account;
    if (a.status == '0') continue;
    if (e.movement == Movement::Offsetting && !offsetFirst) {
      offsetFirst = &a;  // moves with the second sub-account
      continue;
    }
    // Some accounts end at zero: their last movement takes back the balance.
    const bool endsAtZero = rnd_.chance(0.4);
    const std::string code = a.codes.empty() ? std::string() : a.codes.front();
    double balance = 0;  // debit minus credit
    const std::vector<int> moves = movementMonths(months);
    for (std::size_t i = 0; i < moves.size(); ++i) {
      EdgeOperation op;
      op.date = dayIn(moves[i]);
      const bool last = i + 1 == moves.size();
      double amount = edgeAmount(rnd_);
      bool debit = rnd_.chance(0.6);
      if (last && endsAtZero && balance != 0) {
        debit = balance < 0;
        amount = std::fabs(balance);
      }
      std::string own = spelled(a), other;
      std::string otherCode;
      if (e.movement == Movement::Against) {
        const PlannedAccount& c = *rnd_.pick(counterparts);
        other = c.code;
        if (!c.codes.empty()) otherCode = rnd_.pick(c.codes);
      } else if (e.movement == Movement::Offsetting) {
        other = spelled(*offsetFirst);
      }
      op.amount = amount;
      (debit ? op.debit : op.credit) = own;
      (debit ? op.debitCode : op.creditCode) = code;
      (debit ? op.credit : op.debit) = other;
      (debit ? op.creditCode : op.debitCode) = otherCode;
      balance += debit ? amount : -amount;
      balance = std::round(balance * 100) / 100;
      ops.push_back(op);
      // An off-balance account that ends at zero may also go back to zero
      // within a month: the same amount comes off again.
      if (e.movement == Movement::OneSided && endsAtZero && !last && rnd_.chance(0.5)) {
        std::swap(op.debit, op.credit);
        std::swap(op.debitCode, op.creditCode);
        op.date = Date{std::min(op.date.jdn + rnd_.between(0, 3), xbase::eom(op.date).jdn)};
        ops.push_back(op);
        balance = std::round((balance + (debit ? -amount : amount)) * 100) / 100;
      }
    }
  }
  std::stable_sort(ops.begin(), ops.end(), [](const EdgeOperation& x, const EdgeOperation& y) { return x.date < y.date; });
  return ops;
}

}  // namespace gen
