#pragma once
// The task board's list, kept as the page's own JSON text in `.tasven-cli/tasks.json` of the
// home folder. The backend checks only that the text is JSON and never looks inside.
#include <filesystem>
#include <optional>
#include <string>

#include "base/shell_api.h"
#include "util/expected.h"

namespace tasven::core {

// `.tasven-cli/tasks.json` below `home`, or below the current folder without one. Creates
// the `.tasven-cli` folder first, ignoring a failure: the read or write that follows reports it.
std::filesystem::path tasks_file_path(const std::optional<std::filesystem::path>& home);
std::filesystem::path tasks_file_path();

// The stored text unchanged, or "[]" when there is no file yet. Fails with
// "Failed to read tasks: " and the reason (also for a file that is not UTF-8 text).
Expected<std::string> load_tasks(const std::filesystem::path& file);

// Stores `data` byte for byte when it is one JSON value, then sends `tasks-changed` with the
// text as a JSON string to every window. The file is replaced atomically: a failed save
// leaves the previous list whole and sends nothing. Fails with
// "Invalid task data (not valid JSON): " and the parser's message (with line and column), or
// "Failed to save tasks: " and the reason.
Status save_tasks(const std::filesystem::path& file, const std::string& data, base::AppHandle& app);

}  // namespace tasven::core
