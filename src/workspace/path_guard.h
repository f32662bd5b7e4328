#pragma once
// Path checks shared by the workspace commands.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tasven::workspace {

// A C string ends at its first NUL: a path holding one would name another file.
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }
inline constexpr std::string_view kNulPathText = "the path contains a NUL byte";

// The canonical absolute path (links, "." and ".." resolved); errno set on failure.
std::optional<std::string> real_path(const std::string& path);

// The path of the file behind an open descriptor, as the kernel knows it.
std::optional<std::string> path_of_fd(int fd);

// Whether canonical `path` is `root` or lies below it, comparing whole components.
bool is_within(std::string_view path, std::string_view root);

// The non-empty pieces of `text` between runs of `sep`.
std::vector<std::string_view> split_pieces(std::string_view text, char sep);

// Components of a path: the root "/" counts as one, every name as one ("." does not).
size_t component_count(std::string_view path);

}  // namespace tasven::workspace
