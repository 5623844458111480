#pragma once
// Text of the trial balance on its way out: table text is code page 1251;
// a UTF-8 reader gets it as UTF-8, a Windows console in its own code page
// (866), anything else the 1251 bytes unchanged.
#include <string>
#include <string_view>

namespace dbftool {

enum class TextEncoding { Utf8, Ansi1251, Oem866 };

// 1251 bytes as UTF-8; ASCII passes unchanged, the one unassigned byte (0x98)
// becomes U+FFFD.
std::string ansiToUtf8(std::string_view bytes);

// A command-line argument as 1251 bytes: well-formed UTF-8 with characters
// 1251 has is converted, anything else (an argument already in 1251) is
// taken byte for byte.
std::string argumentToAnsi(std::string_view arg);

// How text output is encoded. POSIX: UTF-8 in a UTF-8 locale, whether the
// output is a terminal or not, else 1251. Windows: a console gets 866,
// files and pipes 1251.
TextEncoding textEncoding(bool toConsole);

std::string encodeText(std::string_view ansi, TextEncoding encoding);

}  // namespace dbftool
