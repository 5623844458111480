#include "platform/guid.h"

#include <objbase.h>

#include <cstring>

#include "win_error.h"

namespace platform {

static_assert(sizeof(GUID) == 16, "GUID is the 16-byte Windows structure");

Guid newGuid() {
  GUID g{};
  CoCreateGuid(&g);  // its result is not looked at: the GUID is used as it comes
  Guid r;
  std::memcpy(r.bytes.data(), &g, 16);
  return r;
}

std::string guidText(const Guid& g) {
  GUID native{};
  std::memcpy(&native, g.bytes.data(), 16);
  wchar_t wide[39] = {};
  StringFromGUID2(native, wide, 39);
  std::string r(38, '0');
  for (size_t i = 0; i < 38; ++i) r[i] = static_cast<char>(wide[i]);  // all ASCII
  return r;
}

}  // namespace platform
