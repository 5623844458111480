#pragma once
// The console's text form: the program's texts are code page 866 bytes; a
// terminal that reads UTF-8 gets them converted, anything else (a file, a
// pipe, a Windows console) gets the bytes unchanged.
#include <cstdint>
#include <string>
#include <string_view>

namespace tables {

// Appends one Unicode code point of the Basic Multilingual Plane as UTF-8.
void appendUtf8(std::string& out, uint32_t codePoint);

// 866 bytes as UTF-8; ASCII passes unchanged.
std::string oemToUtf8(std::string_view bytes);

// Whether a locale name asks for UTF-8 ("ru_RU.UTF-8", "C.utf8", ...).
bool isUtf8LocaleName(std::string_view name);
// The locale in force by the POSIX rule: LC_ALL, else LC_CTYPE, else LANG
// (the first that is set and not empty); arguments may be null.
bool utf8Locale(const char* lcAll, const char* lcCtype, const char* lang);

}  // namespace tables
