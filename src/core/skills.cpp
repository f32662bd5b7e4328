#include "core/skills.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "core/file_io.h"
#include "platform/os_error.h"
#include "platform/atomic_file.h"

namespace tasven::core {

namespace fs = std::filesystem;

namespace {

fs::path report_path(const fs::path& home) { return home / ".claude" / "usage-data" / "report.html"; }

bool plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool refused_rel_path(std::string_view rel) {
  return rel.find("..") != std::string_view::npos || rel.starts_with("/") || rel.starts_with("\\") ||
         rel.find(':') != std::string_view::npos || has_nul(rel);
}

}  // namespace

bool check_skill_installed(const std::string& name, const OptionalHome& home) {
  if (!home || !plain_component(name)) return false;
  struct stat st {};
  return ::stat((*home / ".claude" / "skills" / name / "SKILL.md").c_str(), &st) == 0;
}

Status write_skill_file(const std::string& rel_path, const std::vector<uint8_t>& bytes, const OptionalHome& home) {
  if (refused_rel_path(rel_path)) return fail("Invalid relative path: " + rel_path);
  if (!home) return fail("No home directory");
  std::string rel = rel_path;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  const fs::path target = *home / ".claude" / "skills" / "pennox" / rel;

  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail("Failed to create skill dir: " + platform::os_error_text(ec.value()));
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A link at the destination is replaced, not written through: the files come from the web
  // and must land in the skill folder, nowhere else.
  if (auto written = platform::write_file_atomic(target, data, {}, platform::TempOnFailure::Remove, platform::TargetLink::Replace);
      !written)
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
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(st.st_mtim.tv_sec);
}

}  // namespace tasven::core
