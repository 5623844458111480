#pragma once
// Where things are: the system's temporary directory and the running program.
#include <string>

namespace platform {

// The temporary directory, ending with its separator ("\" on Windows, "/"
// elsewhere); empty when the system cannot tell. POSIX: $TMPDIR, else /tmp.
std::string tempDirectory();

// The full path of the running program file; empty when it cannot be found.
std::string programPath();

}  // namespace platform
