#pragma once
// Conversion between the console (OEM, code page 866) and the Windows (ANSI,
// code page 1251) code pages, one byte for one byte. The code pages are
// fixed, whatever the process's own code pages are. Characters that the
// target lacks become the nearest look-alike Windows picks ("best fit"), or
// "?" when there is none.
#include <string>
#include <string_view>

namespace platform {

unsigned char oemToAnsi(unsigned char c) noexcept;
std::string oemToAnsi(std::string_view s);

unsigned char ansiToOem(unsigned char c) noexcept;
std::string ansiToOem(std::string_view s);

}  // namespace platform
