#pragma once
// Which agent command-line tools this machine has: a search of PATH in the process itself,
// the way the shell in a pane would find them, without starting any program.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tasven::core {

// The tools in checking order: result key and program name.
inline constexpr std::pair<const char*, const char*> kCheckedTools[] = {
    {"claude", "claude"}, {"qwen", "qwen"},   {"hermes", "hermes"},     {"opencode", "opencode"},
    {"codex", "codex"},   {"gemini", "gemini"}, {"openclaw", "openclaw"},
};

// Key and whether an executable of that name is on `path_value`, for each tool in order,
// followed by "terminal" (always true: the plain shell needs nothing).
std::vector<std::pair<std::string, bool>> check_tools_installed(std::string_view path_value);
// The same on the program's own PATH.
std::vector<std::pair<std::string, bool>> check_tools_installed();

}  // namespace tasven::core
