#pragma once
// The window commands and the folder picker.
#include <vector>

#include "base/command.h"

namespace tasven::server {

std::vector<base::CommandRow> window_rows();

}  // namespace tasven::server
