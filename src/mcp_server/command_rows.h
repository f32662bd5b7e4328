#pragma once
// The commands of the Hyper-Agent server.
#include <vector>

#include "base/command.h"

namespace tasven::mcp {

std::vector<base::CommandRow> command_rows();

}  // namespace tasven::mcp
