/*
 * Checks the conversion between doubles and fixed-width number fields in both directions, and that
 * numeric rounding agrees with the written text. Tables of fixed cases pin down the edge
 * behaviour, while seeded random runs compare against the C library and against `twoStepText`, a
 * slow decimal-digit model of the same rounding. The seeds are constants, so the generators start
 * from the same state in each run. Writing rounds twice, first to 15 significant digits and then
 * half away from zero at the places kept, and most expectations here follow from that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <random>

#include "xbase/core/number_text.h"

namespace {

using xbase::formatNumber;
using xbase::parseNumber;

// `text` is the entire field with its left padding, so its length equals `width`, also when it is
// filled with asterisks.
struct FormatCase {
  double value;
  int width, dec;
  const char* text;
};

TEST(NumberText, WritesFieldsLikeThePeer) {
  const FormatCase cases[] = {
      {1234.5, 12, 2, "     1234.50"},
      {-105.67, 12, 2, "     -105.67"},
      {-0.5, 6, 2, " -0.50"},
      {0.125, 6, 2, "  0.13"},
      {8.995, 6, 2, "  9.00"},   // printf would give 8.99
      {2.675, 6, 2, "  2.68"},
      {1.005, 6, 2, "  1.01"},
      {-2.5, 3, 0, " -3"},       // half away from zero
      {0.5, 3, 0, "  1"},
      {7, 3, 0, "  7"},
      {0, 6, 2, "  0.00"},
      {-0.001, 6, 2, "  0.00"},  // no negative zero
      {-0.005, 6, 2, " -0.01"},
      {0.3 - 0.1, 8, 1, "     0.2"},
      {99.995, 6, 2, "100.00"},  // carry into a new digit that still fits
      {999.995, 6, 2, "******"},  // ... and one that does not
      {123456, 5, 0, "*****"},
      {-1000, 4, 0, "****"},
      {-999, 4, 0, "-999"},
      {12345678901234567.0, 20, 2, "12345678901234568.00"},  // whole values are exact
      {1e300, 10, 0, "**********"},
      {0.1234567, 10, 6, "  0.123457"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " N" << c.width << "." << c.dec);
    std::string text = formatNumber(c.value, c.width, c.dec);
    EXPECT_EQ(text, c.text);
    char buf[32];
    // The overload that writes into a buffer returns false exactly when the text form is
    // asterisks. The widest case is 20 characters, so 32 bytes are enough.
    EXPECT_EQ(formatNumber(c.value, c.width, c.dec, buf), text[0] != '*');
  }
}

// Neither value has digits to write, so the field is filled with asterisks like a number that is
// too wide.
TEST(NumberText, NonFiniteValuesOverflow) {
  EXPECT_EQ(formatNumber(std::numeric_limits<double>::quiet_NaN(), 4, 0), "****");
  EXPECT_EQ(formatNumber(std::numeric_limits<double>::infinity(), 6, 2), "******");
}

// A negative place count rounds to the left of the point: 1250 at -2 goes from 12.5 hundreds to 13
// hundreds, 1300.
TEST(NumberText, RoundToMatchesTheWrittenText) {
  EXPECT_EQ(xbase::roundTo(8.995, 2), 9.0);
  EXPECT_EQ(xbase::roundTo(1.005, 2), 1.01);
  EXPECT_EQ(xbase::roundTo(-2.5, 0), -3.0);
  EXPECT_EQ(xbase::roundTo(1250, -2), 1300.0);
  EXPECT_EQ(xbase::roundTo(-0.001, 2), 0.0);
  // The comparison with 0.0 above also holds for -0.0, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(xbase::roundTo(-0.001, 2)));
  // Over many random amounts, the rounded number is what the text says.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> dist(-1e7, 1e7);
  for (int i = 0; i < 20000; ++i) {
    double v = dist(rng);
    std::string text = formatNumber(v, 20, 2);
    // Exact equality is intended: both sides must be the double nearest to the decimal text, not
    // merely close to it.
    ASSERT_EQ(xbase::roundTo(v, 2), std::strtod(text.c_str(), nullptr)) << text;
  }
}

// With enough places after the point no second rounding happens, so the
// digits written are the value's 15 significant digits, which the C library
// rounds correctly: compare over every magnitude and near powers of ten.
TEST(NumberText, SignificantDigitsMatchTheCLibrary) {
  // Reduces both texts to bare digits. "%.14e" gives one digit, a point and 14 more, so `ref + 2`
  // skips the point. At 25 places even 1e-7 keeps 19 digits, more than the 15 compared. The lambda
  // returns nothing because the ASSERT macros leave it with a plain return.
  auto check = [](double v) {
    char ref[40];
    std::snprintf(ref, sizeof ref, "%.14e", v);
    std::string expected = std::string(1, ref[0]) + std::string(ref + 2, 14);
    const std::string text = formatNumber(v, 60, 25);
    std::string digits;
    for (char c : text)
      if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
    // Digits past the fifteenth must all be zero, or the text would claim more precision than the
    // first rounding left.
    ASSERT_EQ(digits.find_first_not_of('0', 15), std::string::npos) << text;
    digits.resize(15, '0');
    ASSERT_EQ(digits, expected) << text << " for " << ref;
  };
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> exponent(-7, 15), mantissa(1, 10);
  // Flooring the exponent gives whole powers from -7 to 14, so the mantissa alone decides the
  // digits.
  for (int i = 0; i < 200000; ++i) check(mantissa(rng) * std::pow(10.0, std::floor(exponent(rng))));
  for (int k = -7; k < 15; ++k) {
    double p = std::pow(10.0, k);
    // Steps through the power itself and the three doubles just below it, where rounding to 15
    // digits can carry into a new leading digit.
    for (int j = 0; j < 4; ++j) {
      check(p);
      check(p * 5);
      p = std::nextafter(p, 0.0);
    }
  }
  for (double v : {0.015, 1.005, 2.675, 99999999999999.95, 999999999999999.9, 1e-7, 0.1 + 0.2}) check(v);
}

// The field text with both roundings spelled out on decimal digits: the
// value's 15 significant digits as the C library gives them (a whole value
// all of its digits), then half away from zero at `dec` places.
std::string twoStepText(double v, int width, int dec) {
  const double a = std::fabs(v);
  char sci[40];
  // Only the second form contains an 'e', which is how the code below tells them apart. "%.0f"
  // keeps all digits of a whole value, up to 18 of them.
  if (a == std::floor(a) && a < 1e18) std::snprintf(sci, sizeof sci, "%.0f", a);
  else std::snprintf(sci, sizeof sci, "%.14e", a);
  std::string digits;
  int intDigits = 0;
  if (const char* e = std::strchr(sci, 'e')) {
    digits = std::string(1, sci[0]) + std::string(sci + 2, 14);
    // The exponent plus one is the number of digits before the point: 2.675 has e+00 and gives 1,
    // 0.0125 has e-02 and gives -1, meaning one zero directly after the point.
    intDigits = std::atoi(e + 1) + 1;
  } else {
    digits = sci;
    intDigits = static_cast<int>(digits.size());
  }
  const int count = static_cast<int>(digits.size());
  // For 2.675 at 2 places `keep` is 1 + 2 = 3: "267" stays, the next digit '5' rounds up, and
  // "268" becomes 2.68.
  const int keep = intDigits + dec;  // digits before the rounding place
  std::string scaled = keep <= 0        ? "0"
                       : keep >= count ? digits + std::string(keep - count, '0')
                                       : digits.substr(0, keep);
  // `keep` of 0 can still round up: 0.5 at 0 places keeps nothing, but its first digit '5' turns
  // "0" into "1". Below 0 the first dropped place holds a zero, so 0.05 at 0 places stays 0.
  const bool up = keep >= 0 && keep < count && digits[keep] >= '5';
  if (up) {
    int i = static_cast<int>(scaled.size()) - 1;
    while (i >= 0 && scaled[i] == '9') scaled[i--] = '0';
    // The carry ran through every digit, as when "999" became "000", so a new leading 1 makes it
    // "1000".
    if (i < 0) scaled.insert(0, "1");
    else ++scaled[i];
  }
  // A zero result loses all its digits here. The empty string then tells the next line that no
  // minus sign may be written.
  scaled.erase(0, std::min(scaled.find_first_not_of('0'), scaled.size()));
  const bool negative = v < 0 && !scaled.empty();
  // Restores at least one digit before the point: "1" at 2 places becomes "001" and then 0.01.
  if (scaled.size() < static_cast<size_t>(dec) + 1) scaled.insert(0, dec + 1 - scaled.size(), '0');
  if (dec > 0) scaled.insert(scaled.size() - dec, ".");
  if (negative) scaled.insert(0, "-");
  if (scaled.size() > static_cast<size_t>(width)) return std::string(width, '*');
  return std::string(width - scaled.size(), ' ') + scaled;
}

// Amounts in cents and their sums, values a hair either side of a half at
// the last place kept, and doubles of every magnitude, at 0 to 6 places.
TEST(NumberText, RoundingAtThePlacesKeptMatchesTheTwoSteps) {
  std::mt19937_64 rng(5);
  // The bounds are 10^14 cents, that is amounts up to 10^12 either way.
  std::uniform_int_distribution<int64_t> cents(-1'000'000'000'000'00, 1'000'000'000'000'00);
  std::uniform_real_distribution<double> exponent(-8, 16), mantissa(1, 10);
  auto check = [](double v, int dec) {
    // Width 6 drives many of the values into overflow, while width 20 leaves room for the digits
    // of nearly all of them.
    for (int width : {6, 20}) {
      const std::string text = formatNumber(v, width, dec);
      ASSERT_EQ(text, twoStepText(v, width, dec)) << v << " N" << width << "." << dec;
      if (text[0] != '*') {
        ASSERT_EQ(xbase::roundTo(v, dec), std::strtod(text.c_str(), nullptr)) << text;
      }
    }
  };
  for (int i = 0; i < 40000; ++i) {
    const int dec = i % 7;
    const double amount = static_cast<double>(cents(rng)) / 100;
    check(amount, dec);
    check(amount + static_cast<double>(cents(rng) % 100000) / 100, dec);
    // Puts the half exactly one place past the last one kept: with 123 cents and 2 places, 123.5 /
    // 100 = 1.235. The next lines test that value and its neighbours on either side, the outer one
    // negated.
    const double half = (std::floor(std::fabs(amount) * 100) + 0.5) / std::pow(10.0, dec);
    check(half, dec);
    check(std::nextafter(half, 0.0), dec);
    check(-std::nextafter(half, 1e300), dec);
    check(mantissa(rng) * std::pow(10.0, std::floor(exponent(rng))), dec);
  }
}

TEST(NumberText, ReadsFieldsLikeThePeer) {
  const std::pair<const char*, double> cases[] = {
      {"     -105.67", -105.67},
      {"     1234.50", 1234.5},
      {"   ", 0.0},
      {"*****", 0.0},
      {"12.3abc", 12.3},
      {"+7", 7.0},
      {"1.2.3", 1.2},
      {"- 5", 0.0},
      {"9999999999999999.99", 9999999999999999.99},
      {"123456789012345678901", 123456789012345678901.0},
      {"        ", 0.0},
      {"                    ", 0.0},
      {"        +3", 3.0},
      {"               -1.5", -1.5},
      {"        7       ", 7.0},
  };
  // Reading stops at the first character that cannot continue the number and keeps what came
  // before, so "1.2.3" gives 1.2. Without a digit directly after the sign, as in "- 5", the result
  // is 0.
  for (const auto& [text, value] : cases) EXPECT_EQ(parseNumber(text), value) << text;
  EXPECT_FALSE(std::signbit(parseNumber("  -0.00")));
}

// Amounts reach 999999999.99 either way, which fits width 19, so overflow cannot break the round
// trip.
TEST(NumberText, ReadingWrittenAmountsIsExact) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<long long> cents(-99999999999LL, 99999999999LL);
  for (int i = 0; i < 20000; ++i) {
    double v = static_cast<double>(cents(rng)) / 100.0;
    std::string text = formatNumber(v, 19, 2);
    ASSERT_EQ(parseNumber(text), std::strtod(text.c_str(), nullptr)) << text;
    ASSERT_EQ(formatNumber(parseNumber(text), 19, 2), text);
  }
}

// With no width given the field is 10 wide without decimals. A sign takes up a column too, so -5
// just fills width 2.
TEST(NumberText, StrDefaults) {
  EXPECT_EQ(xbase::str(42), "        42");
  EXPECT_EQ(xbase::str(42.7), "        43");
  EXPECT_EQ(xbase::str(3.14159, 6, 2), "  3.14");
  EXPECT_EQ(xbase::str(-5, 2), "-5");
  EXPECT_EQ(xbase::str(123, 2), "**");
}

}  // namespace
