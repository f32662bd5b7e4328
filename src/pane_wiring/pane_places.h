#pragma once
// Where the pane wiring keeps its pieces, and the records of which instance made them
// (pane_owners.h):
//   <runtime folder>/panes/<pane>              a pane's files
//   <runtime folder>/pane-owners/              the records of the pane folders
//   ~/.gemini/extensions/tasven-pane-...       a Gemini pane's extension link
//   ~/.tasven-cli/pane-owners/                 the records of the links and their enablement entries
//   ~/.tasven-cli/gemini-enablement-made       the mark that the program made Gemini CLI's enablement file
// The records of the links live in the home folder, as the links do: an instance with another
// runtime folder still shares them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace tasven::mcp {

namespace fs = std::filesystem;

inline constexpr std::string_view kExtensionPrefix = "tasven-pane-";

// `panes` in the private runtime folder; an error when that folder cannot be had.
Expected<fs::path> panes_dir();
// The records of the pane folders, beside them.
Expected<fs::path> pane_folder_records();

// The places of the Gemini extension links; none without a home folder.
struct GeminiPlaces {
  fs::path extensions;  // .gemini/extensions in the home folder
  fs::path records;     // the records of the links and their enablement entries
  fs::path made_mark;   // see gemini_enablement.h
};
std::optional<GeminiPlaces> gemini_places();

// The names of the entries of `dir` that `pick` takes, all read before any is removed:
// removing entries while the folder is being read may skip others. None when it cannot be read.
std::vector<std::string> entries_of(const fs::path& dir, const std::function<bool(const std::string&)>& pick);

// Nothing at the path, not even a dangling link.
bool gone(const fs::path& p);

}  // namespace tasven::mcp
