/*
 * Writes skill files into the `pennox` folder and answers, with one stat each, whether a skill or
 * the report is there. write_skill_file checks the path as text first, then walks down folder by
 * folder through open directory handles, and finally writes the file relative to the last handle.
 * Nothing is cached, so each check sees the disk as it is at that moment.
 */
#include "core/skills.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <string_view>

#include "core/file_io.h"
#include "platform/os_error.h"
#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

namespace tasven::core {

namespace fs = std::filesystem;

namespace {

fs::path report_path(const fs::path& home) { return home / ".claude" / "usage-data" / "report.html"; }

bool plain_component(std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set; without it the view would end before
  // it.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Works on the raw text, before "\" is turned into "/". The ".." test is for the characters
// anywhere, so a name such as "a..b" is refused as well.
bool refused_rel_path(std::string_view rel) {
  return rel.find("..") != std::string_view::npos || rel.starts_with("/") || rel.starts_with("\\") ||
         rel.find(':') != std::string_view::npos || util::has_control_char(rel);
}

}  // namespace

bool check_skill_installed(const std::string& name, const OptionalHome& home) {
  if (!home || !plain_component(name)) return false;
  struct stat st {};
  // stat follows links, so a linked skill folder counts as installed and a dangling link does not.
  return ::stat((*home / ".claude" / "skills" / name / "SKILL.md").c_str(), &st) == 0;
}

Status write_skill_file(const std::string& rel_path, const std::vector<uint8_t>& bytes, const OptionalHome& home) {
  if (refused_rel_path(rel_path)) return fail("Invalid relative path: " + rel_path);
  if (!home) return fail("No home directory");
  std::string rel = rel_path;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  std::vector<std::string> folders = {"pennox"};
  // Each part that a slash follows is a folder and the rest is the file name: "a\b/c.md" gives
  // pennox, a, b and the name "c.md".
  for (size_t start = 0, slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1)
    folders.push_back(rel.substr(start, slash - start));
  const std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);

  // The skills root itself may be a link (a dotfiles checkout); below it nothing is
  // followed: a link in place of `pennox` or one of its folders would carry the files out.
  const fs::path root = *home / ".claude" / "skills";
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail("Failed to create skill dir: " + platform::os_error_text(ec.value()));
  platform::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail("Failed to create skill dir: " + platform::last_os_error());
  for (const std::string& folder : folders) {
    if (folder.empty() || folder == ".") continue;
    // EEXIST is accepted whatever is there: the openat below then fails for a plain file or a
    // link.
    if (::mkdirat(dir.get(), folder.c_str(), 0777) != 0 && errno != EEXIST)
      return fail("Failed to create skill dir: " + platform::last_os_error());
    platform::UniqueFd next(::openat(dir.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return fail("Failed to create skill dir: " + platform::last_os_error());
    // The next folder is looked up from this handle, not from a path, so a folder swapped higher
    // up cannot redirect the walk.
    dir = std::move(next);
  }
  // A path such as "a/" or an empty one ends here, after its folders have been created.
  if (name.empty() || name == ".") return fail("Failed to write skill file: " + platform::os_error_text(EISDIR));
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A link at the destination is replaced, not written through: the files come from the web
  // and must land in the skill folder, nowhere else.
  if (auto written = platform::write_file_atomic_at(dir.get(), name, data, platform::TargetLink::Replace); !written)
    return fail("Failed to write skill file: " + written.error());
  return Status::success();
}

bool check_pennox_report_exists(const OptionalHome& home) {
  struct stat st {};
  return home && ::stat(report_path(*home).c_str(), &st) == 0;
}

uint64_t check_pennox_report_mtime(const OptionalHome& home) {
  struct stat st {};
  if (!home || ::stat(report_path(*home).c_str(), &st) != 0) return 0;
  // A negative time cast to unsigned would turn into a huge number: -1 would read as
  // 18446744073709551615.
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(st.st_mtim.tv_sec);
}

}  // namespace tasven::core
