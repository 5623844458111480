/*
 * Shows a modal warning box; the views are copied because MessageBoxA needs terminated strings.
 */
#include "platform/dialog.h"

#include <string>

#include "win_error.h"

namespace platform {

void messageBox(std::string_view text, std::string_view caption) {
  const std::string t(text), c(caption);
  MessageBoxA(nullptr, t.c_str(), c.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace platform
