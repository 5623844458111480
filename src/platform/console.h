#pragma once
// Byte output to the process's standard output: the bytes go out exactly as
// given (no newline or code-page translation) and are flushed at once.
#include <string_view>

namespace platform {

void consoleWrite(std::string_view bytes);

bool stdoutIsTerminal();

}  // namespace platform
