/*
 * Converts between calendar dates and the day number held in Date, and between dates and text.
 * Building goes through makeDate, which checks the ranges and returns Date{} for an impossible
 * day; taking apart goes through splitDate, which yields zeros for an empty date. The text and
 * month functions rest on these two.
 */
#include "xbase/core/date.h"

#include <cstdio>

namespace xbase {

namespace {

// Floor division for the day-number arithmetic (years before 4800 BC never
// occur, but keep the formula exact for negative intermediates anyway).
constexpr long long floorDiv(long long a, long long b) {
  // C++ division truncates toward zero, so -1 / 4 gives 0; the correction makes it -1.
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

constexpr bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int daysInMonth(int y, int m) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

int toInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

void put(std::string& out, std::size_t pos, int value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[pos + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

Date makeDate(int y, int m, int d) {
  // The month test must come before daysInMonth, which indexes its table with m - 1.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return Date{};
  // January and February count as the end of the year before, which puts the leap day last. For 1
  // January 2000, f is -1 and the sum is 2483334 + 336 - 51 + 1 - 32075 = 2451545.
  const long long f = m < 3 ? -1 : 0;
  long long jdn = floorDiv((f + 4800 + y) * 1461, 4) + floorDiv((m - 2 - 12 * f) * 367, 12) -
                  floorDiv(floorDiv(f + 4900 + y, 100) * 3, 4) + d - 32075;
  return Date{static_cast<int32_t>(jdn)};
}

void splitDate(Date date, int& y, int& m, int& d) {
  if (date.empty()) {
    y = m = d = 0;
    return;
  }
  // Inverse of the day-number formula (Fliegel and Van Flandern).
  long long l = static_cast<long long>(date.jdn) + 68569;
  const long long n = floorDiv(4 * l, 146097);
  l = l - floorDiv(146097 * n + 3, 4);
  const long long i = floorDiv(4000 * (l + 1), 1461001);
  l = l - floorDiv(1461 * i, 4) + 31;
  const long long j = floorDiv(80 * l, 2447);
  d = static_cast<int>(l - floorDiv(2447 * j, 80));
  // j counts months from March as 1, so l is 1 just for January and February (j 11 and 12) and
  // moves them into the next year.
  l = floorDiv(j, 11);
  m = static_cast<int>(j + 2 - 12 * l);
  y = static_cast<int>(100 * (n - 49) + i + l);
}

int year(Date d) {
  int y, m, dd;
  splitDate(d, y, m, dd);
  return y;
}
int month(Date d) {
  int y, m, dd;
  splitDate(d, y, m, dd);
  return m;
}
int day(Date d) {
  int y, m, dd;
  splitDate(d, y, m, dd);
  return dd;
}

std::string dtos(Date d) {
  std::string out(8, ' ');
  int y, m, dd;
  splitDate(d, y, m, dd);
  if (d.empty() || y < 0 || y > 9999) return out;
  put(out, 0, y, 4);
  put(out, 4, m, 2);
  put(out, 6, dd, 2);
  return out;
}

Date stod(std::string_view s) {
  // Eight digits keep toInt within int; the blanks dtos gives for an empty date fail here and
  // return Date{}.
  if (s.size() != 8 || !allDigits(s)) return Date{};
  return makeDate(toInt(s.substr(0, 4)), toInt(s.substr(4, 2)), toInt(s.substr(6, 2)));
}

std::string dtoc(Date d, bool century) {
  std::string out = century ? "  /  /    " : "  /  /  ";
  int y, m, dd;
  splitDate(d, y, m, dd);
  if (d.empty() || y < 0 || y > 9999) return out;
  put(out, 0, dd, 2);
  put(out, 3, m, 2);
  if (century)
    put(out, 6, y, 4);
  else
    put(out, 6, y % 100, 2);
  return out;
}

Date ctod(std::string_view s, bool /*century*/) {
  // Three groups of digits separated by single non-digits: day, month, year.
  int parts[3] = {0, 0, 0};
  int lens[3] = {0, 0, 0};
  int k = 0;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  for (; i < s.size() && k < 3; ++k) {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (lens[k] >= 4) return Date{};
      parts[k] = parts[k] * 10 + (s[i] - '0');
      ++lens[k];
      ++i;
    }
    // Also rejects two separators in a row and the blank form from dtoc.
    if (lens[k] == 0) return Date{};
    if (k < 2 && i < s.size()) ++i;  // the separator
  }
  while (i < s.size() && s[i] == ' ') ++i;
  if (k != 3 || i != s.size()) return Date{};
  int y = parts[2];
  // Goes by digits typed, not value: "05" is 1905, "0005" is year 5.
  if (lens[2] <= 2) y += 1900;
  return makeDate(y, parts[1], parts[0]);
}

Date bom(Date d) {
  if (d.empty()) return d;
  int y, m, dd;
  splitDate(d, y, m, dd);
  return makeDate(y, m, 1);
}

Date eom(Date d) {
  // An empty date splits into month 0, which would make daysInMonth read before its table.
  if (d.empty()) return d;
  int y, m, dd;
  splitDate(d, y, m, dd);
  return makeDate(y, m, daysInMonth(y, m));
}

Date addMonths(Date d, int n) {
  if (d.empty()) return d;
  int y, m, dd;
  splitDate(d, y, m, dd);
  // Months counted from zero let the floor division carry years both ways: January 2024 less one
  // is 24287, giving 2023 and month 12.
  long long total = static_cast<long long>(y) * 12 + (m - 1) + n;
  const int ny = static_cast<int>(floorDiv(total, 12));
  const int nm = static_cast<int>(total - static_cast<long long>(ny) * 12) + 1;
  if (ny < 1 || ny > 9999) return Date{};
  // The day is cut to the new month's length: 31 January 2024 plus one month is 29 February.
  const int last = daysInMonth(ny, nm);
  return makeDate(ny, nm, dd > last ? last : dd);
}

}  // namespace xbase
