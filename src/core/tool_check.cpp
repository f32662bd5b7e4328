/*
 * Looks up each entry of kCheckedTools in a PATH string and returns the answers in table order;
 * the overload without arguments only supplies that string.
 */
#include "core/tool_check.h"

#include <cstdlib>

#include "platform/spawn.h"

namespace tasven::core {

std::vector<std::pair<std::string, bool>> check_tools_installed(std::string_view path_value) {
  std::vector<std::pair<std::string, bool>> result;
  for (const auto& [key, program] : kCheckedTools)
    result.emplace_back(key, platform::find_in_path(program, path_value).has_value());
  result.emplace_back("terminal", true);
  return result;
}

std::vector<std::pair<std::string, bool>> check_tools_installed() {
  // Without PATH the spawn searches the same default folders.
  const char* path = std::getenv("PATH");
  // A PATH that is set but empty is passed on as it is.
  return check_tools_installed(path ? path : "/usr/local/bin:/usr/bin:/bin");
}

}  // namespace tasven::core
