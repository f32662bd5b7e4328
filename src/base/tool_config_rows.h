#pragma once
// The commands of the tools.json store.
#include <vector>

#include "base/command.h"

namespace tasven::base {

std::vector<CommandRow> tool_config_rows();

}  // namespace tasven::base
