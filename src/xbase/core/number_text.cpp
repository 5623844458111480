#include "xbase/core/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xbase {

namespace {

// A non-negative decimal: digits with the decimal point after `intDigits` of
// them (intDigits may be <= 0 or exceed the digit count).
struct Decimal {
  char digits[64];
  int count = 0;
  int intDigits = 0;
};

constexpr int kSignificant = 15;

constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Writes the decimal digits of n (n > 0); returns how many.
int writeDigits(uint64_t n, char* out) {
  char tmp[24];
  int len = 0;
  while (n > 0) {
    tmp[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  for (int i = 0; i < len; ++i) out[i] = tmp[len - 1 - i];
  return len;
}

// The 15 significant digits of a in [1e-7, 1e15), correctly rounded (ties
// to even, as the C library rounds) from its exact binary value, without
// going through text. The product a * 10^s is split into its rounded value
// and the exact remainder, so the rounding decision is exact.
bool fastSignificant(double a, Decimal& r) {
  if (!(a >= 1e-7 && a < 1e15)) return false;
  int intDigits = 1;  // 10^(intDigits-1) <= a < 10^intDigits
  if (a >= 1.0) {
    while (intDigits < 15 && a >= kExactPow10[intDigits]) ++intDigits;
  } else {
    intDigits = 0;
    // The product may round, so the scale is a guess; a wrong guess shows
    // as a digit count outside 15 and takes the slow road below.
    while (a * kExactPow10[1 - intDigits] < 1.0) --intDigits;
  }
  const int scale = kSignificant - intDigits;
  if (scale < 0 || scale > 22) return false;
  const double p = kExactPow10[scale];
  const double m = a * p;
  const double err = std::fma(a, p, -m);  // a * p == m + err exactly
  if (!(m < 9007199254740992.0)) return false;
  const double whole = std::floor(m);
  const double frac = m - whole;  // exact: m < 2^53
  // Round whole + frac + err to the nearest integer, ties to even.
  uint64_t n = static_cast<uint64_t>(whole);
  const double above = frac - 0.5;  // exact for frac in [0, 1)
  if (above > -err || (above == -err && (n & 1u))) ++n;
  if (n < 100000000000000ull || n > 1000000000000000ull) return false;
  r.count = writeDigits(n, r.digits);
  r.intDigits = intDigits + (r.count - kSignificant);
  return true;
}

// The common case of roundedDigits, an amount with few decimals: where the
// 15th significant digit lies at least one place below the `dec` places
// kept, reducing to 15 digits moves a * 10^dec by at most 0.05, so unless
// that lands near a half the result is a * 10^dec rounded to the nearest
// whole number, taken from its exact value. False where that is not sure.
bool nearestScaled(double a, int dec, uint64_t& n) {
  if (dec < 0 || dec > 14 || !(a >= 0 && a < kExactPow10[14 - dec])) return false;
  const double p = kExactPow10[dec];
  const double m = a * p;
  const double err = std::fma(a, p, -m);  // a * p == m + err exactly
  const double whole = std::floor(m);
  const double frac = (m - whole) + err;  // m < 10^14: m - whole is exact
  if (!(std::fabs(frac - 0.5) > 0.1)) return false;
  n = static_cast<uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
  return true;
}

// n's digits as a Decimal with `dec` of them after the point, trailing zeros
// dropped.
Decimal scaledDigits(uint64_t n, int dec) {
  Decimal r;
  if (n == 0) return r;
  r.count = writeDigits(n, r.digits);
  r.intDigits = r.count - dec;
  while (r.digits[r.count - 1] == '0') --r.count;
  return r;
}

// Writes n with `dec` of its digits after the point, right-aligned in
// `width` characters, as formatNumber does; false, with nothing written,
// when it does not fit.
bool writeScaled(uint64_t n, bool negative, int width, int dec, char* out) {
  char text[32];
  char* p = text + sizeof text;
  for (int i = 0; i < dec; ++i, n /= 10) *--p = static_cast<char>('0' + n % 10);
  if (dec > 0) *--p = '.';
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  if (negative) *--p = '-';
  const int len = static_cast<int>(text + sizeof text - p);
  if (len > width) return false;
  std::memset(out, ' ', static_cast<std::size_t>(width - len));
  std::memcpy(out + (width - len), p, static_cast<std::size_t>(len));
  return true;
}

// |v| reduced to 15 significant digits (correctly rounded), then rounded half
// away from zero at `dec` places after the point (dec may be negative).
Decimal roundedDigits(double a, int dec) {
  Decimal r;
  if (a == 0.0) return r;
  if (uint64_t n; nearestScaled(a, dec, n)) return scaledDigits(n, dec);
  if (a == std::floor(a) && a < 1e18) {
    // Whole values are written exactly.
    r.count = writeDigits(static_cast<uint64_t>(a), r.digits);
    r.intDigits = r.count;
  } else if (fastSignificant(a, r)) {
  } else {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*e", kSignificant - 1, a);
    // buf = d.dddddddddddddde[+-]XX
    r.digits[0] = buf[0];
    int n = 1;
    const char* p = buf + 2;
    while (*p != 'e') r.digits[n++] = *p++;
    r.count = n;
    r.intDigits = std::atoi(p + 1) + 1;
  }
  const int keep = r.intDigits + dec;  // digits that survive rounding
  if (keep >= r.count) return r;
  if (keep < 0) {
    r.count = 0;
    return r;
  }
  const bool up = r.digits[keep] >= '5';
  r.count = keep;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && r.digits[i] == '9') r.digits[i--] = '0';
    if (i >= 0) {
      ++r.digits[i];
    } else {
      std::memmove(r.digits + 1, r.digits, static_cast<std::size_t>(r.count));
      r.digits[0] = '1';
      ++r.count;
      ++r.intDigits;
    }
  }
  // Drop trailing zeros so that "nothing left" is count 0.
  while (r.count > 0 && r.digits[r.count - 1] == '0') --r.count;
  if (r.count == 0) r.intDigits = 0;
  return r;
}

char digitAt(const Decimal& d, int pos) {  // pos counts from the first digit
  return pos >= 0 && pos < d.count ? d.digits[pos] : '0';
}

}  // namespace

bool formatNumber(double v, int width, int dec, char* out) {
  if (width <= 0) return false;
  if (dec < 0) dec = 0;
  auto overflow = [&] {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return false;
  };
  if (!std::isfinite(v)) return overflow();
  if (uint64_t n; nearestScaled(std::fabs(v), dec, n))
    return writeScaled(n, v < 0 && n > 0, width, dec, out) || overflow();
  const Decimal d = roundedDigits(std::fabs(v), dec);
  const bool negative = v < 0 && d.count > 0;
  const int intLen = d.intDigits > 0 ? d.intDigits : 1;
  const int total = (negative ? 1 : 0) + intLen + (dec > 0 ? dec + 1 : 0);
  if (total > width) return overflow();

  char* p = out;
  for (int i = total; i < width; ++i) *p++ = ' ';
  if (negative) *p++ = '-';
  if (d.intDigits <= 0) {
    *p++ = '0';
  } else {
    for (int i = 0; i < d.intDigits; ++i) *p++ = digitAt(d, i);
  }
  if (dec > 0) {
    *p++ = '.';
    for (int i = 0; i < dec; ++i) *p++ = digitAt(d, d.intDigits + i);
  }
  return true;
}

std::string formatNumber(double v, int width, int dec) {
  if (width <= 0) return std::string();
  std::string s(static_cast<std::size_t>(width), ' ');
  formatNumber(v, width, dec, s.data());
  return s;
}

double roundTo(double v, int dec) {
  if (!std::isfinite(v)) return v;
  const Decimal d = roundedDigits(std::fabs(v), dec);
  if (d.count == 0) return 0.0;
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%s0.", v < 0 ? "-" : "");
  std::memcpy(buf + n, d.digits, static_cast<std::size_t>(d.count));
  n += d.count;
  std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "e%d", d.intDigits);
  return std::strtod(buf, nullptr);
}

double parseNumber(std::string_view field) {
  const char* p = field.data();
  const std::size_t n = field.size();
  std::size_t i = 0;
  // Numeric fields are right-aligned: mostly blanks first, eight at a time.
  for (uint64_t w; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (w != 0x2020202020202020ull) break;
  }
  while (i < n && p[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (p[i] == '-' || p[i] == '+')) {
    negative = p[i] == '-';
    ++i;
  }
  const std::size_t start = i;
  uint64_t mantissa = 0;
  int digits = 0, decimals = 0;
  bool dot = false;
  for (; i < n; ++i) {
    const char c = p[i];
    if (c >= '0' && c <= '9') {
      if (digits < 19) mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      ++digits;
      if (dot) ++decimals;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  if (digits == 0) return 0.0;
  double v;
  if (digits <= 15 && decimals <= 22) {
    // Both the integer and the power of ten are exact doubles, so one
    // division gives the correctly rounded value.
    v = static_cast<double>(mantissa) / kExactPow10[decimals];
  } else {
    // Digits and at most one point: the C library rounds the long ones.
    char text[96];
    const std::size_t len = std::min<std::size_t>(i - start, 90);
    std::memcpy(text, p + start, len);
    text[len] = '\0';
    v = std::strtod(text, nullptr);
  }
  return negative && v != 0.0 ? -v : v;
}

std::string str(double v, int width, int dec) {
  return formatNumber(v, width, dec < 0 ? 0 : dec);
}

}  // namespace xbase
