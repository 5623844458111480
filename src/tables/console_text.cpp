/*
 * Turns code page 866 bytes into UTF-8 by mapping each byte to a code point and packing that into
 * one to three bytes, and separately judges from locale names whether UTF-8 is wanted. Nothing
 * here keeps state or joins the two halves: the caller asks about the locale first and converts
 * only on a yes.
 */
#include "tables/console_text.h"

#include <cstdint>

namespace tables {

namespace {

// Code points of 866 bytes 0xB0-0xDF (block and box drawing) and 0xF0-0xFF.
constexpr uint16_t kBoxDrawing[48] = {
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580};
constexpr uint16_t kTail[16] = {0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
                                0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

// The Cyrillic letters lie in two runs around the box drawing block: 0xAF gives 0x043F and 0xE0
// goes on with 0x0440.
uint32_t codePoint(uint8_t b) {
  if (b < 0x80) return b;
  if (b < 0xB0) return 0x0410u + (b - 0x80u);
  if (b < 0xE0) return kBoxDrawing[b - 0xB0];
  if (b < 0xF0) return 0x0440u + (b - 0xE0u);
  return kTail[b - 0xF0];
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

// For example 0x0410 takes the two-byte branch and becomes 0xD0 0x90.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string oemToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) appendUtf8(out, codePoint(static_cast<uint8_t>(c)));
  return out;
}

bool isUtf8LocaleName(std::string_view name) {
  std::string lowered;
  for (char c : name) {
    // Dropping the separators lets "UTF-8", "utf_8" and "utf8" match one search.
    if (c != '-' && c != '_') lowered += lowerAscii(c);
  }
  return lowered.find("utf8") != std::string::npos;
}

bool utf8Locale(const char* lcAll, const char* lcCtype, const char* lang) {
  for (const char* v : {lcAll, lcCtype, lang}) {
    // The first non-empty value decides even when it says no: "C" in lcAll gives false although
    // lang names UTF-8.
    if (v && *v) return isUtf8LocaleName(v);
  }
  return false;
}

}  // namespace tables
