// Text forms of values in GLOB_VAR-format tables.
#include <cmath>
#include <cstring>

#include "settings/glob_var.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/number_text.h"

namespace settings {
namespace {

// The key and text widths must agree with NAME and PARAM1 in globVarStructure; a different key
// width would stop findKey from matching stored names.
constexpr std::size_t kKeyWidth = 10;
constexpr std::size_t kTextWidth = 200;
constexpr int kNumberWidth = 19;
constexpr int kNumberDecimals = 6;

std::string_view trimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// Leading blanks, an optional sign, digits, an optional point and digits;
// stops at the first other character.
double decimalReading(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  // Reading " -12.5x" collects 12 as the whole part and 5 times 0.1 as the fraction, then stops at
  // "x" and gives -12.5. Text without digits gives 0, which is why decodeGlobNumber needs
  // isWrittenZero to tell it from a real zero.
  double whole = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') whole = whole * 10 + (s[i++] - '0');
  double fraction = 0, scale = 1;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      scale /= 10;
      fraction += (s[i++] - '0') * scale;
    }
  }
  double v = whole + fraction;
  return negative ? -v : v;
}

// Blanks, an optional sign, zeros and an optional point, with at least one zero.
bool isWrittenZero(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  // "0.00" and "-0" pass; an empty text, a lone sign and "0.0.0" do not.
  bool zero = false, point = false;
  for (; i < s.size(); ++i) {
    if (s[i] == '0') {
      zero = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return zero;
}

}  // namespace

std::string globVarKey(std::string_view name) {
  std::size_t b = name.find_first_not_of(' ');
  if (b == std::string_view::npos) return std::string(kKeyWidth, ' ');
  std::size_t e = name.find_last_not_of(' ');
  std::string key = xbase::upper(name.substr(b, e - b + 1));
  // Names that agree in their first 10 characters share one record: "lg_lenschet" becomes
  // "LG_LENSCHE".
  key.resize(kKeyWidth, ' ');
  return key;
}

std::optional<std::string> encodeGlobValue(const xbase::Value& v) {
  switch (v.kind()) {
    case 'C': {
      const std::string& t = v.text();
      return t.size() > kTextWidth ? t.substr(0, kTextWidth) : t;
    }
    case 'N': {
      double n = v.number();
      if (!std::isfinite(n)) return std::nullopt;
      // The whole number 2 is written as "2" and 2.5 as "2.500000", both right-aligned in 19
      // places.
      int dec = n == std::floor(n) ? 0 : kNumberDecimals;
      char buf[kNumberWidth];
      if (!xbase::formatNumber(n, kNumberWidth, dec, buf)) return std::nullopt;
      // The length is passed explicitly because the buffer has no room for a terminating zero.
      return std::string(buf, kNumberWidth);
    }
    // Eight characters in the form YYYYMMDD; an empty date is written as blanks, which
    // decodeGlobValue trims away and reads as an empty date again.
    case 'D': return xbase::dtos(v.date());
    case 'L': return std::string(v.logical() ? "T" : "F");
    default: return std::nullopt;
  }
}

double decodeGlobNumber(std::string_view param1) {
  std::string_view t = trimRight(param1);
  double v = decimalReading(t);
  // The decimal reading wins whenever it is not zero. Zero is accepted only if zeros are really
  // written; otherwise the bytes are tried as a raw double.
  if (v != 0 || isWrittenZero(t)) return v;
  // Another writer may have stored the number as its 8 raw bytes.
  if (t.size() < 8) return 0;
  double raw = 0;
  // Copying the bytes avoids reading a double through a pointer that may not be aligned for one.
  std::memcpy(&raw, t.data(), sizeof raw);  // little-endian, as stored
  return std::isfinite(raw) ? raw : 0;
}

xbase::Value decodeGlobValue(std::string_view param1, char type) {
  switch (type) {
    // Padding and a text's own trailing blanks look alike in the field, so both are removed: "AB
    // " comes back as "AB". Type P keeps them all.
    case 'C': return std::string(trimRight(param1));
    case 'N': return decodeGlobNumber(param1);
    case 'D': {
      std::string_view t = trimRight(param1);
      return t.size() == 8 ? xbase::stod(t) : xbase::Date{};
    }
    case 'L': return trimRight(param1) == "T";
    case 'P': return std::string(param1);
    default: return {};
  }
}

const std::vector<xbase::FieldSpec>& globVarStructure() {
  // Built once on first use and shared afterwards, so the returned reference stays valid for later
  // callers.
  static const std::vector<xbase::FieldSpec> fields = {
      {"NAME", 'C', 10, 0},  {"PARAM1", 'C', 200, 0}, {"TYPE", 'C', 1, 0},
      {"CRC", 'N', 10, 0},   {"ID_ST", 'N', 4, 0},    {"USER_CODE", 'C', 6, 0},
  };
  return fields;
}

}  // namespace settings
