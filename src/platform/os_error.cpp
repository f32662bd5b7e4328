#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace tasven::platform {

std::string os_error_text(int err) {
  // strerrordesc_np ignores the locale, so texts stay stable for callers and tests.
  const char* desc = strerrordesc_np(err);
  std::string text = desc ? desc : "Unknown error";
  text += " (os error ";
  text += std::to_string(err);
  text += ")";
  return text;
}

std::string last_os_error() { return os_error_text(errno); }

}  // namespace tasven::platform
