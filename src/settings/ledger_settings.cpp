// The ledger's own settings in "INI\Global_V".
#include "settings/ledger_settings.h"

#include <algorithm>

#include "settings/glob_var.h"
#include "xbase/core/number_text.h"

namespace settings {
namespace {

using xbase::Value;

constexpr std::string_view kTable = "INI\\Global_V";
// RESTLEDGERINI matches the values it reads to these names by position, so both must come from
// this one list.
constexpr const char* kNames[] = {"LG_MINDATE", "LG_MAXDATE", "LG_LENSCHET", "LG_LENDTKT"};
constexpr double kDefaultLenSchet = 16, kDefaultLenDtKt = 13;
constexpr double kMinLenSchet = 8, kMinLenDtKt = 6;
constexpr int kAmountWidth = 19;

// A missing or non-numeric variable counts as 0, so the minimum wins in the std::max calls below.
double numberVar(Rt& rt, std::string_view name) {
  const Value* v = rt.var(name);
  return v && v->isNumber() ? v->number() : 0;
}

}  // namespace

void RESTLEDGERINI(Rt& rt) {
  xbase::List names;
  for (const char* n : kNames) names.emplace_back(n);
  const xbase::List read = GLOB_VARS(rt, Value::list(names), false, kTable);
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    // Each variable is set even when the read returned an empty list. The checks below dereference
    // rt.var without a null test and depend on this.
    rt.setVar(kNames[i], i < read.size() ? read[i] : Value());
  }
  for (const char* n : {"LG_MINDATE", "LG_MAXDATE"}) {
    if (!rt.var(n)->isDate()) rt.setVar(n, Value(xbase::Date{}));
  }
  if (!rt.var("LG_LENSCHET")->isNumber()) rt.setVar("LG_LENSCHET", kDefaultLenSchet);
  if (!rt.var("LG_LENDTKT")->isNumber()) rt.setVar("LG_LENDTKT", kDefaultLenDtKt);
}

void SAVELEDGERINI(Rt& rt) {
  rt.setVar("LG_LENSCHET", std::max(numberVar(rt, "LG_LENSCHET"), kMinLenSchet));
  rt.setVar("LG_LENDTKT", std::max(numberVar(rt, "LG_LENDTKT"), kMinLenDtKt));
  xbase::List pairs;
  for (const char* n : kNames) {
    const Value* v = rt.var(n);
    // An unset variable goes in as NIL, which writeItem skips, so its stored record stays
    // unchanged.
    pairs.push_back(Value::list({Value(n), v ? *v : Value()}));
  }
  GLOB_VARS(rt, Value::list(pairs), true, kTable);
}

void LG_LENDTKT(Rt& rt, double amount) {
  const Value* places = rt.var("CURR_MAIN");
  int dec = places && places->isNumber() ? static_cast<int>(places->number()) : 2;
  // At most 17 decimals leave two of the 19 places for a digit and the point.
  dec = std::clamp(dec, 0, kAmountWidth - 2);
  std::string numeral = xbase::formatNumber(amount, kAmountWidth, dec);
  const std::size_t b = numeral.find_first_not_of(' ');
  const std::size_t e = numeral.find_last_not_of(' ');
  // Counts the characters between the outer blanks, sign and point included. With two decimals
  // -1234567890.12 takes 14, which raises a width of 13 to 14, while 1234.50 takes 7 and changes
  // nothing.
  const double count = b == std::string::npos ? 0 : static_cast<double>(e - b + 1);
  rt.setVar("LG_LENDTKT", std::max(numberVar(rt, "LG_LENDTKT"), count));
}

}  // namespace settings
