#pragma once
// The commands of the workspace: session history, Explorer listings and file operations,
// the folder watcher.
#include <vector>

#include "base/command.h"

namespace tasven::workspace {

std::vector<base::CommandRow> command_rows();

}  // namespace tasven::workspace
