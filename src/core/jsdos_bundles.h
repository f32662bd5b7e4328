#pragma once
// DOS game bundles (".jsdos" archives) on disk: found in the first play folder that holds
// any, read whole for the page's emulator, and saved after a download so the next start
// needs none.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace tasven::core {

struct JsdosBundle {
  std::string name;  // file name, extension included
  std::string path;  // the play folder joined with the name
  uint64_t size = 0;
};

nlohmann::ordered_json to_json_value(const JsdosBundle& b);

// Whether the file name (after the last "/") has the extension "jsdos" in any case; the
// extension is what follows the last "." unless that "." starts the name.
bool is_jsdos_bundle_path(std::string_view path);

// In search order: `.tasven-cli/play` of the home folder, `play` beside the executable,
// `play` and `src-ui/public/play` below the current folder. Folders that cannot be formed
// are left out.
std::vector<std::filesystem::path> play_folders(const std::optional<std::filesystem::path>& home,
                                                const std::optional<std::filesystem::path>& executable_dir);
std::vector<std::filesystem::path> play_folders();

// The bundles of the first folder that holds any, in listing order. Only regular files (also
// through a link) count. Never fails: missing or unreadable folders and entries are skipped.
std::vector<JsdosBundle> list_jsdos_bundles(const std::vector<std::filesystem::path>& folders);

// A bundle is read whole into memory and then handed to the page as one array: the cap keeps
// a huge or endless file from exhausting memory.
inline constexpr uint64_t kMaxBundleBytes = 256ull << 20;

// The file's bytes. Failures: "Bundle not found: " and the path (also for a path holding a
// NUL), "Not a .jsdos file" (also for a link whose real file lacks the extension), "Failed
// to read: " and the reason: only a regular file of at most kMaxBundleBytes is read; a FIFO
// or a device is refused without waiting on it.
Expected<std::vector<uint8_t>> read_jsdos_bundle(const std::string& path);

// Writes `data` as `name` in the home play folder (created when missing), replacing the file
// atomically, so an interrupted save never leaves a cut-off bundle to be listed. `name` must
// be a plain file name: not empty, ".", ".." and without "/", "\", ":" or NUL
// ("Invalid bundle name: " and the name), without control characters, and a bundle name by
// is_jsdos_bundle_path ("Invalid bundle name: " and why). Then "Could not find home directory", or the
// reason of a failed folder creation or write.
Status save_jsdos_bundle(const std::string& name, const std::vector<uint8_t>& data,
                         const std::optional<std::filesystem::path>& home);

}  // namespace tasven::core
