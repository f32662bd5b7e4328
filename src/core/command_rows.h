#pragma once
// The commands of the core services: tasks, passwords, tool and port checks, links, pasted
// images, skills and DOS bundles.
#include <vector>

#include "base/command.h"

namespace tasven::core {

std::vector<base::CommandRow> command_rows();

}  // namespace tasven::core
