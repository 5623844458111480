#pragma once
// A modal message box with an OK button and the exclamation icon. Where there
// is no window system the text goes to standard error and the call returns
// at once, so a batch run never waits for a user.
#include <string_view>

namespace platform {

// `text` and `caption` are in the Windows (ANSI, 1251) code page.
void messageBox(std::string_view text, std::string_view caption);

}  // namespace platform
