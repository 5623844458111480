#pragma once
// Single-byte code pages: Windows-1251 for table data, 866 for the program's
// own console texts. Case folding follows the table driver: Latin a-z and the
// Cyrillic block 0xE0-0xFF only (ё/Ё are left alone).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xbase {

constexpr uint8_t upper1251(uint8_t c) {
  if ((c >= 'a' && c <= 'z') || c >= 0xE0) return static_cast<uint8_t>(c - 0x20);
  return c;
}
constexpr uint8_t lower1251(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF)) return static_cast<uint8_t>(c + 0x20);
  return c;
}

std::string upper(std::string_view s);
std::string lower(std::string_view s);
void upperInPlace(std::string& s);
// Names and aliases: equal after bytewise upper1251.
bool equalsNoCase(std::string_view a, std::string_view b);

// A 256-entry weight table. RU1251 is the identity: plain unsigned byte order.
class Collation {
 public:
  static const Collation& ru1251();
  uint8_t weight(uint8_t c) const { return weights_[c]; }
  // By weights, then the shorter first.
  int compare(std::string_view a, std::string_view b) const;
  // True when weights are the plain bytes (memcmp is enough).
  bool identity() const { return identity_; }

 private:
  explicit Collation(const std::array<uint8_t, 256>& weights);
  std::array<uint8_t, 256> weights_{};
  bool identity_ = false;
};

// 866 -> 1251, one byte for one byte.
std::string oemToAnsi(std::string_view s);

// ---------------------------------------------------------------------------
// Compile-time literals. Source files are UTF-8; OEM("...") and ANSI("...")
// yield the 866 / 1251 bytes as a constexpr fixed-size array that converts to
// std::string_view. A character outside the supported set (ASCII, А-я, Ё, ё,
// №, a few punctuation marks) fails to compile.
namespace literal_detail {

template <std::size_t N>
struct Utf8 {
  char bytes[N]{};
  consteval Utf8(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) bytes[i] = s[i];
  }
};

// Called only at run time, so reaching it inside a consteval function is a
// compile error that points at the bad literal.
inline void unmappable_character_in_literal() {}

enum class Page { oem866, ansi1251 };

consteval uint8_t mapCodePoint(uint32_t cp, Page page) {
  if (cp < 0x80) return static_cast<uint8_t>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) {  // А..я
    uint32_t k = cp - 0x0410;
    if (page == Page::ansi1251) return static_cast<uint8_t>(0xC0 + k);
    if (k < 48) return static_cast<uint8_t>(0x80 + k);  // А..Я, а..п
    return static_cast<uint8_t>(0xE0 + (k - 48));       // р..я
  }
  const bool oem = page == Page::oem866;
  switch (cp) {
    case 0x0401: return oem ? 0xF0 : 0xA8;  // Ё
    case 0x0451: return oem ? 0xF1 : 0xB8;  // ё
    case 0x2116: return oem ? 0xFC : 0xB9;  // №
    case 0x00A0: return oem ? 0xFF : 0xA0;  // no-break space
    case 0x00B0: return oem ? 0xF8 : 0xB0;  // °
    case 0x00B7: return oem ? 0xFA : 0xB7;  // ·
    default: break;
  }
  if (page == Page::ansi1251) {
    switch (cp) {
      case 0x00AB: return 0xAB;  // «
      case 0x00BB: return 0xBB;  // »
      case 0x2013: return 0x96;  // –
      case 0x2014: return 0x97;  // —
      case 0x2026: return 0x85;  // …
      default: break;
    }
  }
  unmappable_character_in_literal();
  return 0;
}

template <Utf8 S>
consteval std::size_t encodedLength() {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < sizeof(S.bytes);) {
    auto b = static_cast<uint8_t>(S.bytes[i]);
    i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    ++n;
  }
  return n;
}

template <std::size_t N>
struct Encoded {
  char bytes[N + 1]{};
  constexpr operator std::string_view() const { return std::string_view(bytes, N); }
  constexpr std::string_view view() const { return std::string_view(bytes, N); }
  constexpr std::size_t size() const { return N; }
  std::string str() const { return std::string(bytes, N); }
};

template <Utf8 S, Page P>
consteval auto encode() {
  constexpr std::size_t n = encodedLength<S>();
  Encoded<n> out{};
  std::size_t o = 0;
  for (std::size_t i = 0; i + 1 < sizeof(S.bytes);) {
    auto b = static_cast<uint8_t>(S.bytes[i]);
    uint32_t cp = 0;
    int extra = 0;
    if (b < 0x80) { cp = b; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1Fu; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0Fu; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07u; extra = 3; }
    else { unmappable_character_in_literal(); }
    ++i;
    for (int k = 0; k < extra; ++k, ++i) {
      if (i + 1 >= sizeof(S.bytes)) unmappable_character_in_literal();
      auto c = static_cast<uint8_t>(S.bytes[i]);
      if ((c & 0xC0) != 0x80) unmappable_character_in_literal();
      cp = (cp << 6) | (c & 0x3Fu);
    }
    out.bytes[o++] = static_cast<char>(mapCodePoint(cp, P));
  }
  return out;
}

template <Utf8 S>
inline constexpr auto oemLiteral = encode<S, Page::oem866>();
template <Utf8 S>
inline constexpr auto ansiLiteral = encode<S, Page::ansi1251>();

}  // namespace literal_detail
}  // namespace xbase

// OEM("Начало") -> 866 bytes; ANSI("ИТОГ") -> 1251 bytes. Both constexpr.
#define OEM(s) (::xbase::literal_detail::oemLiteral<::xbase::literal_detail::Utf8(s)>)
#define ANSI(s) (::xbase::literal_detail::ansiLiteral<::xbase::literal_detail::Utf8(s)>)
