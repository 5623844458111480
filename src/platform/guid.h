#pragma once
// GUIDs in the Windows memory layout: Data1 (4 bytes), Data2 and Data3
// (2 bytes each), all three little-endian, then the 8 bytes of Data4.
#include <array>
#include <cstdint>
#include <string>

namespace platform {

struct Guid {
  std::array<uint8_t, 16> bytes{};

  uint32_t data1() const noexcept {
    return bytes[0] | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  }
  uint16_t data2() const noexcept { return uint16_t(bytes[4] | bytes[5] << 8); }
  uint16_t data3() const noexcept { return uint16_t(bytes[6] | bytes[7] << 8); }
  bool operator==(const Guid&) const = default;
};

// A new random GUID (version 4, RFC 4122 variant).
Guid newGuid();

// The 38-character registry text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// upper-case hexadecimal.
std::string guidText(const Guid& g);

}  // namespace platform
