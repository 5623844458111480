// Small text, date and number helpers that touch no table.
#include <cmath>
#include <cstdlib>

#include "platform/fs.h"
#include "platform/paths.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"

namespace tables {

namespace {

void trimRightBlanks(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// An integer in at least `width` places with leading zeros ("0" padding
// after a minus sign is not added); `width` asterisks when it needs more.
std::string clockPart(long long v, size_t width, bool zeroPad) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  // Cannot underflow: digits are shorter than `width`, so at least one place is left for the minus
  // sign. At width 2, 5 gives "05" and -5 gives "-5".
  if (zeroPad && digits.size() < width) digits.insert(0, width - digits.size() - (v < 0 ? 1 : 0), '0');
  if (v < 0) digits.insert(0, 1, '-');
  if (digits.size() > width) return std::string(width, '*');
  return digits;
}

}  // namespace

// Keeps the trailing separator, so a file name can be appended directly. The result is empty when
// the program path has no separator.
std::string EXEPATH(Rt&) {
  const std::string path = platform::programPath();
  for (size_t i = path.size(); i > 0; --i) {
    if (platform::fs::isSeparator(path[i - 1])) return path.substr(0, i);
  }
  return {};
}

// Strips blanks and dashes from the end, then pads with blanks to the original length, so
// fixed-width codes stay comparable: "12-- " becomes "12" and three blanks. Inner dashes stay.
std::string TRANCODE(Rt&, std::string_view code) {
  std::string s(code);
  trimRightBlanks(s);
  while (!s.empty() && s.back() == '-') {
    s.pop_back();
    trimRightBlanks(s);
  }
  s.resize(code.size(), ' ');
  return s;
}

// Yields one part more than there are separators, empty ones included: "a;;b" split at ";" gives
// "a", "" and "b". Empty text gives one empty part.
std::vector<std::string> LINETOARRAY(Rt&, std::string_view text, std::string_view sep) {
  std::vector<std::string> parts;
  // An empty separator would match at position 0 and remove nothing, so the loop would never end;
  // the text stays whole instead.
  if (!sep.empty()) {
    for (size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep)) {
      parts.emplace_back(text.substr(0, at));
      text.remove_prefix(at + sep.size());
    }
  }
  parts.emplace_back(text);
  return parts;
}

std::optional<double> DIV(Rt&, std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return std::nullopt;
  // A divisor that rounds to zero at eight decimals counts as zero: 4e-9 yields 0, while 1e-8
  // still divides.
  if (std::round(*b * 1e8) == 0.0) return 0.0;
  return *a / *b;
}

std::string NTOCMONTH_(Rt&, int month) {
  static constexpr std::string_view names[] = {
      OEM("Январь"), OEM("Февраль"), OEM("Март"),     OEM("Апрель"),  OEM("Май"),    OEM("Июнь"),
      OEM("Июль"),   OEM("Август"),  OEM("Сентябрь"), OEM("Октябрь"), OEM("Ноябрь"), OEM("Декабрь")};
  if (month < 1 || month > 12) return {};
  return std::string(names[month - 1]);
}

// Takes whole hours, then whole minutes off the remainder, and rounds only the seconds: 3725 gives
// "1:02:05". Hours are not padded, and more than four digits of them print as "****".
std::string SECTOTIME(Rt&, double seconds) {
  const double h = std::trunc(seconds / 3600);
  double r = seconds - h * 3600;
  const double m = std::trunc(r / 60);
  r -= m * 60;
  const double s = std::round(r);
  return clockPart(static_cast<long long>(h), 4, false) + ":" +
         clockPart(static_cast<long long>(m), 2, true) + ":" +
         clockPart(static_cast<long long>(s), 2, true);
}

}  // namespace tables
