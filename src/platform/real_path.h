#pragma once
// What the kernel says a path or an open descriptor resolves to.
#include <optional>
#include <string>

namespace tasven::platform {

// The canonical absolute path (links, "." and ".." resolved); errno set on failure.
std::optional<std::string> real_path(const std::string& path);

// The path of the file behind an open descriptor, as the kernel knows it.
std::optional<std::string> path_of_fd(int fd);

}  // namespace tasven::platform
