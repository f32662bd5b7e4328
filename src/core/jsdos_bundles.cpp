/*
 * Lists, reads and saves bundle files, with is_jsdos_bundle_path deciding in all three what counts
 * as a bundle name. Listing and saving are tied together by play_folders: a save goes to its first
 * entry, the home folder, which is also searched first. Reading accepts a path from outside those
 * folders too, so it makes its own checks, first on the path and then on the opened file. Nothing
 * is remembered between calls.
 */
#include "core/jsdos_bundles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "core/file_io.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/atomic_file.h"
#include "platform/unique_fd.h"
#include "platform/real_path.h"

namespace tasven::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotRegularText = "Failed to read: not a regular file";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length 4 is given because the set includes a NUL: built from the bare literal, the view
// would end before it and names holding a NUL would pass.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// unique_ptr calls this only for a non-null pointer, so a failed opendir never reaches closedir.
struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

nlohmann::ordered_json to_json_value(const JsdosBundle& b) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = b.name;
  j["path"] = b.path;
  j["size"] = b.size;
  return j;
}

// "/a/Doom.JSDOS" gives the name "Doom.JSDOS" and the extension "JSDOS", which matches. ".jsdos"
// fails because its dot is at 0, "x.jsdos.zip" because only the last extension counts, and
// "/x.jsdos/" because nothing follows the last slash.
bool is_jsdos_bundle_path(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  constexpr std::string_view kExt = "jsdos";
  if (ext.size() != kExt.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i)
    if (ascii_lower(ext[i]) != kExt[i]) return false;
  return true;
}

// The home folder must stay first, as save_jsdos_bundle takes the front entry. The last two
// entries are relative, so they depend on the current folder at the time of use.
std::vector<fs::path> play_folders(const std::optional<fs::path>& home, const std::optional<fs::path>& executable_dir) {
  std::vector<fs::path> folders;
  if (home) folders.push_back(*home / ".tasven-cli" / "play");
  if (executable_dir && !executable_dir->empty()) folders.push_back(*executable_dir / "play");
  folders.emplace_back("play");
  folders.emplace_back("src-ui/public/play");
  return folders;
}

std::vector<fs::path> play_folders() { return play_folders(platform::home_dir(), platform::executable_dir()); }

std::vector<JsdosBundle> list_jsdos_bundles(const std::vector<fs::path>& folders) {
  std::vector<JsdosBundle> found;
  for (const fs::path& folder : folders) {
    std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir.get())) {
      // This view points into the directory entry, which the next readdir may overwrite; the name
      // is copied into a string before that.
      std::string_view name = entry->d_name;
      if (!is_jsdos_bundle_path(name)) continue;
      const fs::path path = folder / name;
      struct stat st {};
      // stat follows links, so the size listed is that of the file a link leads to, and a dangling
      // link is skipped.
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      found.push_back(JsdosBundle{std::string(name), path.string(), static_cast<uint64_t>(st.st_size)});
    }
    // A folder that opens but holds no bundle does not end the search.
    if (!found.empty()) break;
  }
  return found;
}

Expected<std::vector<uint8_t>> read_jsdos_bundle(const std::string& path) {
  struct stat st {};
  // The NUL test comes first because c_str() would be read only up to the NUL, and a different,
  // shorter path would be looked up.
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0) return fail("Bundle not found: " + path);
  if (!is_jsdos_bundle_path(path)) return fail("Not a .jsdos file");
  // Opening a device can act on it (a tape rewinds), and /dev/zero never ends: devices are
  // refused unopened. The real checks are made on what was opened.
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return fail(kNotRegularText);
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return fail("Failed to read: " + platform::last_os_error());
  // The path may lead elsewhere than it did at the first stat. From here on st describes the file
  // actually opened.
  if (::fstat(fd.get(), &st) != 0) return fail("Failed to read: " + platform::last_os_error());
  // A folder can be opened read-only without an error, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) return fail("Failed to read: " + platform::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularText);
  // A link named *.jsdos must lead to a bundle, not to any other file the user can read.
  auto real = platform::path_of_fd(fd.get());
  if (!real) return fail("Failed to read: " + platform::last_os_error());
  // For example, "game.jsdos" linked to "notes.txt" passes the first name test and fails this one.
  if (!is_jsdos_bundle_path(*real)) return fail("Not a .jsdos file");
  // Refuses by size before any reading; the same limit goes to read_fd_bytes, for a file that
  // grows after this check.
  if (static_cast<uint64_t>(st.st_size) > kMaxBundleBytes)
    return fail("Failed to read: the bundle is larger than " + std::to_string(kMaxBundleBytes) + " bytes");
  auto bytes = read_fd_bytes(fd.get(), kMaxBundleBytes);
  if (!bytes) return fail("Failed to read: " + bytes.error());
  return bytes;
}

Status save_jsdos_bundle(const std::string& name, const std::vector<uint8_t>& data,
                         const std::optional<fs::path>& home) {
  if (!plain_file_name(name)) return fail("Invalid bundle name: " + name);
  if (util::has_control_char(name)) return fail("Invalid bundle name: the name holds a control character");
  // Only bundles are kept there: any other name (".bashrc") would be a file the listing
  // never shows, written by whoever names it.
  if (!is_jsdos_bundle_path(name)) return fail("Invalid bundle name: " + name + " (a bundle name ends in .jsdos)");
  if (!home) return fail("Could not find home directory");
  // With a home folder present the front entry is the one below it. Without the check above, it
  // would be the relative "play".
  const fs::path folder = play_folders(home, std::nullopt).front();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  // Joining relies on the name test above: an absolute name would replace the folder instead of
  // being added to it.
  return platform::write_file_atomic(folder / name, bytes);
}

}  // namespace tasven::core
