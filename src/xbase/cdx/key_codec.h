#pragma once
// Index key bytes for each key type: character keys padded with blanks,
// numbers and dates as a transformed big-endian double whose unsigned byte
// order is numeric order, logicals as 'T' / 'F'.
#include <cstdint>
#include <string>
#include <string_view>

#include "xbase/core/value.h"

namespace xbase {

enum class CdxKeyType : char { Character = 'C', Numeric = 'N', Date = 'D', Logical = 'L' };

// The byte that fills trimmed key tails: blank for character keys, 0 else.
inline uint8_t cdxTrailChar(CdxKeyType t) { return t == CdxKeyType::Character ? 0x20 : 0x00; }

void cdxEncodeNumber(double v, uint8_t out[8]);
double cdxDecodeNumber(const uint8_t in[8]);
// Character keys: truncated or blank-padded to keyLen.
std::string cdxCharacterKey(std::string_view text, uint16_t keyLen);

// The key bytes of a value of the tag's type. Character values shorter than
// the key length stay short (they match by prefix when seeking); pass
// `pad` to get the full stored form. Throws xbase::Error on a kind mismatch.
std::string cdxKeyFromValue(const Value& v, CdxKeyType type, uint16_t keyLen, bool pad);

// A key as a message shows it: a character key in quotes without its
// trailing blanks, control and high bytes as \xHH (a damaged file puts any
// bytes there); other keys as 0x and their bytes in hex.
std::string cdxShownKey(std::string_view key, CdxKeyType type);
// Control and high bytes of a text as \xHH, the rest as it is.
std::string cdxPrintable(std::string_view text);

}  // namespace xbase
