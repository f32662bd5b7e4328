#pragma once
// Path checks shared by the workspace commands.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/has_nul.h"

namespace tasven::workspace {

using util::has_nul;
inline constexpr std::string_view kNulPathText = "the path contains a NUL byte";

// Whether canonical `path` is `root` or lies below it, comparing whole components.
bool is_within(std::string_view path, std::string_view root);

// The non-empty pieces of `text` between runs of `sep`.
std::vector<std::string_view> split_pieces(std::string_view text, char sep);

// Components of a path: the root "/" counts as one, every name as one ("." does not).
size_t component_count(std::string_view path);

}  // namespace tasven::workspace
