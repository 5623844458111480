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

std::string identifierFrom(const platform::Guid& guid) {
  std::array<uint8_t, 18> b{};
  for (size_t i = 0; i < 16; ++i) b[i] = guid.bytes[i];
  std::string out;
  out.reserve(24);
  for (size_t k = 0; k < 6; ++k) {
    const unsigned x = b[3 * k], y = b[3 * k + 1], z = b[3 * k + 2];
    out += identifierChar(x >> 2);
    out += identifierChar(((x & 3u) << 4) | (y >> 4));
    out += identifierChar(((y & 15u) << 2) | (z >> 6));
    out += identifierChar(z & 63u);
  }
  out.resize(22);  // the last two carry only the zero padding
  return out;
}

}  // namespace

std::string NEWGUID22(Rt& rt) {
  for (;;) {
    std::string id = identifierFrom(rt.guids->next());
    // Ten leading zeros would look like a blank-ish key: draw again.
    if (id.compare(0, 10, "0000000000") != 0) return id;
  }
}

std::string XGUID(Rt& rt) { return platform::oemToAnsi(NEWGUID22(rt)); }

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
