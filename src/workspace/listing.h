#pragma once
// The explorer's read-only views: starting points ("My Computer") and folder listings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace tasven::workspace {

struct DriveInfo {
  std::string path;
  std::string label;
  std::string kind;  // desktop, downloads, documents, pictures, music, videos, home, drive
  bool operator==(const DriveInfo&) const = default;
};

struct DirEntry {
  std::string name;
  std::string path;
  bool is_dir = false;  // a real folder; a link to one is not
  uint64_t size = 0;    // regular files only; 0 for everything else
};

nlohmann::ordered_json to_json(const std::vector<DriveInfo>& drives);
nlohmann::ordered_json to_json(const std::vector<DirEntry>& entries);
// Takes the rows' texts over instead of copying them (at 200,000 rows a copy held 50 MB more).
nlohmann::ordered_json to_json(std::vector<DirEntry>&& entries);

// One line of /proc/self/mountinfo that matters here.
struct MountPoint {
  std::string path;     // with the kernel's octal escapes undone
  std::string fs_type;
};
std::vector<MountPoint> parse_mountinfo(std::string_view text);

// Removable media and the user's own mounts: below /media, /run/media/<user>, /mnt or
// the home folder (not in a hidden folder), on a file system that holds files (not proc,
// cgroup and the like). Decided from the text alone: a mount is never touched, so a dead
// network mount cannot hang the listing.
bool is_user_visible_mount(const MountPoint& m, std::string_view home, std::string_view user);

// The six known folders from the XDG user-dirs file (default: $HOME/<English name>), as
// {path, label, kind} before any existence test.
std::vector<DriveInfo> xdg_known_folders(const std::string& home, const std::optional<std::string>& user_dirs_text);

// Known folders that exist and are not the home folder itself, Home, "/", then the
// user-visible mount points in mount order.
std::vector<DriveInfo> list_drives();
std::vector<DriveInfo> list_drives(const std::optional<std::string>& home, const std::optional<std::string>& user_dirs_text,
                                   std::string_view mountinfo_text, std::string_view user);

// Full Unicode lower case (final sigma included) of UTF-8 text.
std::string lower_key(std::string_view name);

// Folders first, then by lower-cased name compared as bytes; stable.
Expected<std::vector<DirEntry>> list_directory(const std::string& path);

}  // namespace tasven::workspace
