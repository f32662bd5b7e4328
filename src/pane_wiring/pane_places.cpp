/*
 * Derives the wiring's paths from the platform's base folders and looks into folders for the code
 * that adds and removes pieces. The path functions create nothing, and pass on or turn into
 * nullopt the lack of a base folder.
 */
#include "pane_wiring/pane_places.h"

#include <system_error>

#include "platform/paths.h"

namespace tasven::mcp {

namespace {

constexpr std::string_view kRecordsFolder = "pane-owners";

}  // namespace

Expected<fs::path> panes_dir() {
  auto base = platform::runtime_dir();
  if (!base) return fail(base.error());
  return *base / "panes";
}

Expected<fs::path> pane_folder_records() {
  auto base = platform::runtime_dir();
  if (!base) return fail(base.error());
  return *base / kRecordsFolder;
}

std::optional<GeminiPlaces> gemini_places() {
  auto home = platform::home_dir();
  auto program = platform::program_dir();
  if (!home || !program) return std::nullopt;
  return GeminiPlaces{*home / ".gemini" / "extensions", *program / kRecordsFolder,
                      *program / "gemini-enablement-made"};
}

std::vector<std::string> entries_of(const fs::path& dir, const std::function<bool(const std::string&)>& pick) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A failed open skips the loop; a failed increment ends it, and the names read so far are
  // returned.
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (pick(name)) names.push_back(std::move(name));
  }
  return names;
}

bool gone(const fs::path& p) {
  std::error_code ec;
  // A failed lookup, such as denied access, gives another type than not_found, so the path counts
  // as still there.
  return fs::symlink_status(p, ec).type() == fs::file_type::not_found;
}

}  // namespace tasven::mcp
