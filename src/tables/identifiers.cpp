// Record identifiers: 22 characters of a 64-character alphabet, 6 bits each,
// taken from a new GUID; the GUID's registry text; temporary file names.
#include <array>
#include <cstdint>

#include "platform/guid.h"
#include "platform/oem.h"
#include "tables/util.h"

namespace tables {

namespace {

// Values 0-9 are digits, 10-35 Latin capitals, 36-63 the Cyrillic capitals
// А..Ы in the console code page (0x80..0x9B).
char identifierChar(unsigned v) {
  if (v < 10) return static_cast<char>(0x30 + v);
  if (v < 36) return static_cast<char>(0x37 + v);
  return static_cast<char>(0x5C + v);
}

using Alphabet = std::array<char, 64>;

const Alphabet& consoleAlphabet() {
  static const Alphabet a = [] {
    Alphabet out{};
    for (unsigned v = 0; v < 64; ++v) out[v] = identifierChar(v);
    return out;
  }();
  return a;
}

// The same letters in the table code page, as XGUID stores them.
const Alphabet& tableAlphabet() {
  static const Alphabet a = [] {
    Alphabet out{};
    for (unsigned v = 0; v < 64; ++v)
      out[v] = static_cast<char>(platform::oemToAnsi(static_cast<unsigned char>(identifierChar(v))));
    return out;
  }();
  return a;
}

constexpr size_t kIdentifierLength = 22;

// Six bits at a time from the GUID's bytes, the last two characters
// carrying only zero padding and so dropped.
std::string identifierFrom(const platform::Guid& guid, const Alphabet& alphabet) {
  std::array<uint8_t, 18> b{};
  for (size_t i = 0; i < 16; ++i) b[i] = guid.bytes[i];
  char out[24];
  for (size_t k = 0; k < 6; ++k) {
    const unsigned x = b[3 * k], y = b[3 * k + 1], z = b[3 * k + 2];
    out[4 * k] = alphabet[x >> 2];
    out[4 * k + 1] = alphabet[((x & 3u) << 4) | (y >> 4)];
    out[4 * k + 2] = alphabet[((y & 15u) << 2) | (z >> 6)];
    out[4 * k + 3] = alphabet[z & 63u];
  }
  return std::string(out, kIdentifierLength);
}

// A new identifier; ten leading zeros would look like a blank-ish key, so
// such a draw is taken again. Digits are the same in both code pages.
std::string newIdentifier(Rt& rt, const Alphabet& alphabet) {
  for (;;) {
    std::string id = identifierFrom(rt.guids->next(), alphabet);
    if (id.compare(0, 10, "0000000000") != 0) return id;
  }
}

}  // namespace

std::string NEWGUID22(Rt& rt) { return newIdentifier(rt, consoleAlphabet()); }

std::string XGUID(Rt& rt) { return newIdentifier(rt, tableAlphabet()); }

std::string XGUID22(Rt& rt) { return XGUID(rt); }

std::string NEWGUID38(Rt& rt) { return platform::guidText(rt.guids->next()); }

std::string TEMPFILE(Rt& rt, std::string_view dir, std::string_view ext) {
  std::string name(dir);
  name += "tmp_";
  name += XGUID(rt);
  name += '.';
  name += ext;
  return name;
}

}  // namespace tables
