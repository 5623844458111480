/*
 * Turns typed values into key bytes that sort by plain byte comparison, and renders such bytes for
 * messages. cdxKeyFromValue picks the form by key type, passing numbers and dates to
 * cdxEncodeNumber, which cdxDecodeNumber reverses. No state is kept between calls.
 */
#include "xbase/cdx/key_codec.h"

#include <cstring>

#include "xbase/core/error.h"

namespace xbase {

void cdxEncodeNumber(double v, uint8_t out[8]) {
  if (v == 0.0) v = 0.0;  // -0.0 keys like +0.0
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  const bool negative = (bits >> 63) != 0;
  // Setting the top bit puts positives above negatives; flipping every bit makes larger negative
  // magnitudes sort lower. So 1.0 goes from 3FF0... to BFF0..., and -1.0 from BFF0... to 400FFF...
  bits = negative ? ~bits : bits ^ (uint64_t{1} << 63);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * (7 - i)));
}

double cdxDecodeNumber(const uint8_t in[8]) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | in[i];
  bits = (bits >> 63) ? bits ^ (uint64_t{1} << 63) : ~bits;
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

std::string cdxCharacterKey(std::string_view text, uint16_t keyLen) {
  std::string k(text.substr(0, keyLen));
  k.resize(keyLen, ' ');
  return k;
}

std::string cdxKeyFromValue(const Value& v, CdxKeyType type, uint16_t keyLen, bool pad) {
  // Always throws; the string return type only lets callers write it as a return expression.
  auto mismatch = [&]() -> std::string {
    throw Error("index key", "", std::string("value of kind ") + v.kind() + " for a key of type " +
                                     static_cast<char>(type));
  };
  switch (type) {
    case CdxKeyType::Character: {
      if (!v.isText()) return mismatch();
      if (pad) return cdxCharacterKey(v.text(), keyLen);
      return v.text().substr(0, keyLen);
    }
    case CdxKeyType::Numeric:
    case CdxKeyType::Date: {
      double d;
      // Numeric and Date keys each accept either kind; a date is encoded as its day number.
      if (v.isNumber()) d = v.number();
      else if (v.isDate()) d = v.date().jdn;
      else return mismatch();
      std::string k(8, '\0');
      cdxEncodeNumber(d, reinterpret_cast<uint8_t*>(k.data()));
      return k;
    }
    case CdxKeyType::Logical:
      if (!v.isLogical()) return mismatch();
      return v.logical() ? "T" : "F";
  }
  return mismatch();
}

namespace {
const char* const kHexDigits = "0123456789ABCDEF";
}  // namespace

std::string cdxPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, since a negative char would make c >> 4 index before the digit table.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
    }
  }
  return out;
}

std::string cdxShownKey(std::string_view key, CdxKeyType type) {
  if (type != CdxKeyType::Character) {
    std::string out = "0x";
    for (unsigned char c : key) {
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
    }
    return out;
  }
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  return "\"" + cdxPrintable(key) + "\"";
}

}  // namespace xbase
