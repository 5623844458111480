/*
 * Re-encodes the balance's 1251 text for output and turns command-line arguments into 1251. One
 * table, kHigh, serves both directions: codePoint reads it by index, and ansiByte searches it for
 * the reverse. textEncoding picks the encoding once the kind of output is known, and encodeText
 * then applies it to each string it is given.
 */
#include "balance_text.h"

#include <cstdint>
#include <cstdlib>

#include "platform/oem.h"
#include "tables/console_text.h"

namespace dbftool {

namespace {

// Code points of 1251 bytes 0x80-0xBF; 0xC0-0xFF are А-я in order.
constexpr uint16_t kHigh[64] = {0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
                                0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
                                0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
                                0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
                                0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// Three ranges: ASCII is itself, 0x80-0xBF go through the table, and the rest is an offset, so
// 0xC0 gives U+0410 and 0xFF gives U+044F.
uint32_t codePoint(uint8_t b) {
  if (b < 0x80) return b;
  if (b < 0xC0) return kHigh[b - 0x80];
  return 0x0410u + (b - 0xC0u);
}

// The 1251 byte of a code point; -1 when 1251 has none.
int ansiByte(uint32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(0xC0 + (cp - 0x0410));
  // The U+FFFD slot only fills the unassigned byte's place, so it must not match: a replacement
  // character in the input has no 1251 byte.
  for (int i = 0; i < 64; ++i)
    if (kHigh[i] == cp && cp != 0xFFFD) return 0x80 + i;
  return -1;
}

// Decodes well-formed UTF-8 of one- to three-byte sequences; false otherwise.
bool decodeUtf8(std::string_view s, std::string& ansi) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    uint32_t cp = 0;
    size_t extra = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0 && b >= 0xC2) {
      // Lead bytes 0xC0 and 0xC1 could only begin overlong forms of ASCII, hence the lower bound
      // 0xC2.
      cp = b & 0x1Fu;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0Fu;
      extra = 2;
    } else {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= s.size()) return false;
      const auto c = static_cast<uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // Bytes D0 98 give 0x10 << 6 | 0x18 = U+0418, which becomes byte 0xC8.
    const int byte = ansiByte(cp);
    if (byte < 0) return false;
    ansi += static_cast<char>(byte);
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string ansiToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) tables::appendUtf8(out, codePoint(static_cast<uint8_t>(c)));
  return out;
}

std::string argumentToAnsi(std::string_view arg) {
  std::string ansi;
  // A failed decode may leave a converted beginning in ansi, so the fallback starts again from
  // arg.
  if (decodeUtf8(arg, ansi)) return ansi;
  return std::string(arg);
}

TextEncoding textEncoding(bool toConsole) {
#ifdef _WIN32
  return toConsole ? TextEncoding::Oem866 : TextEncoding::Ansi1251;
#else
  (void)toConsole;
  return tables::utf8Locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"))
             ? TextEncoding::Utf8
             : TextEncoding::Ansi1251;
#endif
}

std::string encodeText(std::string_view ansi, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return ansiToUtf8(ansi);
    case TextEncoding::Oem866:
      return platform::ansiToOem(ansi);
    case TextEncoding::Ansi1251:
      break;
  }
  return std::string(ansi);
}

}  // namespace dbftool
