/*
 * Checks how numbers are written to fixed-width text and read back. Writing rounds half away from
 * zero, pads on the left and fills the field with asterisks when the value does not fit. roundTo
 * has to agree with the written text, and parseNumber has to recover written amounts exactly.
 * Tables of cases pin the edges, and loops with fixed seeds compare many values with the C
 * library, repeating the same sequence on each run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "xbase/core/number_text.h"

namespace {

using xbase::formatNumber;
using xbase::parseNumber;

struct FormatCase {
  double value;
  int width, dec;
  const char* text;
};

TEST(NumberText, WritesFieldsLikeThePeer) {
  // The sign takes a place in the width: -999 fits four characters, -1000 needs five and
  // overflows. Rounding comes before the width test, so 999.995 becomes 1000.00, seven characters
  // for a field of six.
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
    // This overload writes to the caller's buffer and returns false on overflow; the widest case,
    // 20 characters, fits in buf.
    EXPECT_EQ(formatNumber(c.value, c.width, c.dec, buf), text[0] != '*');
  }
}

TEST(NumberText, NonFiniteValuesOverflow) {
  EXPECT_EQ(formatNumber(std::numeric_limits<double>::quiet_NaN(), 4, 0), "****");
  EXPECT_EQ(formatNumber(std::numeric_limits<double>::infinity(), 6, 2), "******");
}

TEST(NumberText, RoundToMatchesTheWrittenText) {
  EXPECT_EQ(xbase::roundTo(8.995, 2), 9.0);
  EXPECT_EQ(xbase::roundTo(1.005, 2), 1.01);
  EXPECT_EQ(xbase::roundTo(-2.5, 0), -3.0);
  // Negative places round to the left of the point: 1250 to hundreds is a tie and goes away from
  // zero to 1300.
  EXPECT_EQ(xbase::roundTo(1250, -2), 1300.0);
  EXPECT_EQ(xbase::roundTo(-0.001, 2), 0.0);
  // -0.0 compares equal to 0.0, so the sign needs a check of its own.
  EXPECT_FALSE(std::signbit(xbase::roundTo(-0.001, 2)));
  // Over many random amounts, the rounded number is what the text says.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> dist(-1e7, 1e7);
  for (int i = 0; i < 20000; ++i) {
    double v = dist(rng);
    std::string text = formatNumber(v, 20, 2);
    ASSERT_EQ(xbase::roundTo(v, 2), std::strtod(text.c_str(), nullptr)) << text;
  }
}

// With enough places after the point no second rounding happens, so the
// digits written are the value's 15 significant digits, which the C library
// rounds correctly: compare over every magnitude and near powers of ten.
TEST(NumberText, SignificantDigitsMatchTheCLibrary) {
  // v must be positive: a minus sign in ref would shift the positions picked out below.
  auto check = [](double v) {
    char ref[40];
    std::snprintf(ref, sizeof ref, "%.14e", v);
    // "%.14e" gives d.dddddddddddddd; taking the first digit and the 14 after the point leaves 15
    // digits without the point.
    std::string expected = std::string(1, ref[0]) + std::string(ref + 2, 14);
    const std::string text = formatNumber(v, 60, 25);
    std::string digits;
    // Collects the digits from the first nonzero one on, so 0.00123 starts at 1 and compares with
    // the mantissa alone.
    for (char c : text)
      if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
    // Beyond the 15th significant digit only zeros may follow; resize then cuts them off.
    ASSERT_EQ(digits.find_first_not_of('0', 15), std::string::npos) << text;
    digits.resize(15, '0');
    ASSERT_EQ(digits, expected) << text << " for " << ref;
  };
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> exponent(-7, 15), mantissa(1, 10);
  // floor makes the exponent a whole number from -7 to 14, so each magnitude is drawn about
  // equally often.
  for (int i = 0; i < 200000; ++i) check(mantissa(rng) * std::pow(10.0, std::floor(exponent(rng))));
  for (int k = -7; k < 15; ++k) {
    double p = std::pow(10.0, k);
    for (int j = 0; j < 4; ++j) {
      check(p);
      check(p * 5);
      // Moves to the next double below, so each power of ten is tried with its three lower
      // neighbours, where rounding can carry into a new leading digit.
      p = std::nextafter(p, 0.0);
    }
  }
  for (double v : {0.015, 1.005, 2.675, 99999999999999.95, 999999999999999.9, 1e-7, 0.1 + 0.2}) check(v);
}

TEST(NumberText, ReadsFieldsLikeThePeer) {
  // Reading skips leading blanks and stops at the first character that cannot continue the number:
  // "1.2.3" gives 1.2. Text without a leading number, such as asterisks or "- 5", gives 0.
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
  for (const auto& [text, value] : cases) EXPECT_EQ(parseNumber(text), value) << text;
  EXPECT_FALSE(std::signbit(parseNumber("  -0.00")));
}

TEST(NumberText, ReadingWrittenAmountsIsExact) {
  std::mt19937_64 rng(7);
  // The largest amount is 999999999.99: 11 significant digits, within what a double keeps, and 13
  // characters with a sign, so width 19 cannot overflow.
  std::uniform_int_distribution<long long> cents(-99999999999LL, 99999999999LL);
  for (int i = 0; i < 20000; ++i) {
    double v = static_cast<double>(cents(rng)) / 100.0;
    std::string text = formatNumber(v, 19, 2);
    ASSERT_EQ(parseNumber(text), std::strtod(text.c_str(), nullptr)) << text;
    ASSERT_EQ(formatNumber(parseNumber(text), 19, 2), text);
  }
}

TEST(NumberText, StrDefaults) {
  // Without further arguments the width is 10 and there are no decimals, so 42.7 is rounded to 43.
  EXPECT_EQ(xbase::str(42), "        42");
  EXPECT_EQ(xbase::str(42.7), "        43");
  EXPECT_EQ(xbase::str(3.14159, 6, 2), "  3.14");
  EXPECT_EQ(xbase::str(-5, 2), "-5");
  EXPECT_EQ(xbase::str(123, 2), "**");
}

}  // namespace
