#pragma once
// File-name pieces shared by the openers.
#include <string>
#include <string_view>

namespace tables {

// Without leading and trailing blanks.
std::string trimBlanks(std::string_view s);
// The name up to (not including) its last "." followed by `ext`; the whole
// name followed by `ext` when it has no dot after its last separator.
std::string withExtension(std::string_view name, std::string_view ext);
// The read-only opener's base: the whole name when it has no dot or the part
// after the last dot is longer than three characters; otherwise the name up
// to the last dot.
std::string readOnlyBaseName(std::string_view name);
// A name the read-only opener takes as it is: one holding "\\" or ":" (and,
// off Windows, one starting with "/").
bool isAbsoluteName(std::string_view name);

}  // namespace tables
