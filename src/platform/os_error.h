#pragma once
#include <string>

namespace tasven::platform {

// "<description> (os error N)", the same in every locale.
std::string os_error_text(int err);

// os_error_text(errno), read at the call.
std::string last_os_error();

}  // namespace tasven::platform
