// Balance presentation: how a pair of amounts is shown for an account, by
// its balance type, its account type, the budget mode and, for analytic
// rows, whether its analytic codes act as sub-accounts.
#include "ledger/FMain.h"
#include "ledger/ledger_support.h"
#include "xbase/core/codepage.h"

namespace ledger {

using namespace detail;

namespace {

// A variable that is absent or not logical counts as off.
bool budgetMode(Rt& rt) {
  const Value* v = rt.var("_IS_BUDGET1");
  return v && v->isLogical() && v->logical();
}

// The account types, compared as console-code-page bytes.
constexpr std::string_view kActivePassive = OEM("А/П");
// The blanks on both sides are part of the comparison, so the letter alone does not match.
constexpr std::string_view kActive = OEM(" А ");
constexpr std::string_view kPassive = OEM(" П ");

// Reads the Plan row that is current. In budget mode an account with balance type "0" and none of
// the three account types falls through to TwoSided.
Presentation rule(Rt& rt, bool nettedAnyway) {
  AreaGuard guard(rt);
  WorkArea& plan = use(rt, "Plan");
  const std::string typeSch = text(plan, "TYPE_SCH");
  const bool budget = budgetMode(rt);
  const std::string t = TYPE_SALDO(rt);
  if (nettedAnyway || (t == "0" && !budget) || (t == "0" && budget && typeSch == kActivePassive)) {
    return Presentation::Netted;
  }
  if (t == "0" && budget) {
    if (typeSch == kActive) return Presentation::ForcedDebit;
    if (typeSch == kPassive) return Presentation::ForcedCredit;
  }
  return Presentation::TwoSided;
}

// Works on the current area's row and writes only the fields whose value changed.
void presentFields(Rt& rt, Presentation p, std::string_view debitField, std::string_view creditField) {
  WorkArea& a = rt.engine.current();
  double d = number(a, debitField), k = number(a, creditField);
  const double d0 = d, k0 = k;
  present(p, d, k);
  if (d != d0) a.fieldPut(debitField, Value(d));
  if (k != k0) a.fieldPut(creditField, Value(k));
}

}  // namespace

// In budget mode active and passive accounts report "0" whatever their TYPE_SALDO field holds,
// which is how rule() reaches the forced presentations for them.
std::string TYPE_SALDO(Rt& rt) {
  AreaGuard guard(rt);
  WorkArea& plan = use(rt, "Plan");
  if (budgetMode(rt)) {
    const std::string typeSch = text(plan, "TYPE_SCH");
    if (typeSch == kActive || typeSch == kPassive) return "0";
  }
  return text(plan, "TYPE_SALDO");
}

// One segment whose dimension has a blank PREF_SUF is enough for false, and so is an account
// without segments. A segment whose dimension is not found does not count against it.
bool ANALITASSCHET(Rt& rt) {
  if (!budgetMode(rt)) return false;
  AreaGuard guard(rt);
  const std::string account = accountKey(text(use(rt, "Plan"), "SCHET"));
  WorkArea& segments = use(rt, "SCH_SEG");
  if (!segments.seek(Value(account))) return false;
  WorkArea& dims = rt.engine.select("Dim_anl");
  while (!segments.eof() && accountKey(text(segments, "SCHET")) == account) {
    if (dims.seek(segments.fieldGet("DIM_ID")) && blank(text(dims, "PREF_SUF"))) return false;
    segments.skip(1);
  }
  return true;
}

Presentation accountPresentation(Rt& rt) { return rule(rt, false); }

Presentation analyticPresentation(Rt& rt) { return rule(rt, !ANALITASSCHET(rt)); }

// 30 debit and 100 credit become 0 and 70 when netted, -70 and 0 when forced to debit, and 0 and
// 70 when forced to credit. Presenting a result again leaves it unchanged, so rows can be
// presented after every posting.
void present(Presentation p, double& debit, double& credit) {
  switch (p) {
    case Presentation::Netted: {
      const double diff = debit - credit;
      if (diff > 0) {
        debit = diff;
        credit = 0;
      } else {
        debit = 0;
        credit = diff < 0 ? -diff : 0.0;  // never a negative zero
      }
      break;
    }
    case Presentation::ForcedDebit:
      debit -= credit;
      credit = 0;
      break;
    case Presentation::ForcedCredit:
      credit -= debit;
      debit = 0;
      break;
    case Presentation::TwoSided: break;
  }
}

// The ledger row must be current and Plan must stand on its account, since the rule comes from
// Plan and the closing pair from the current area.
void REPLACEOST(Rt& rt, bool analytic) {
  const Presentation p = analytic ? analyticPresentation(rt) : accountPresentation(rt);
  presentFields(rt, p, "DT1", "KT1");
}

void REPLACEOST0(Rt& rt) { presentFields(rt, accountPresentation(rt), "DT0", "KT0"); }

}  // namespace ledger
