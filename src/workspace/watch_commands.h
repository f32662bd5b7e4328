#pragma once
// start_fs_watcher / stop_fs_watcher: one watched project folder at a time, its changes
// reported to the page as "fs-refresh" {dirPath} per changed folder.
#include <memory>
#include <optional>
#include <string>

#include "base/app_state.h"
#include "base/shell_api.h"
#include "util/expected.h"
#include "workspace/fs_watcher.h"

namespace tasven::workspace {

// Why `path` (as received) must not be watched: "filesystem root", "drive root" (fewer
// than three components) or "user home directory" (the home folder or a folder above it,
// also through links); none when it may be.
std::optional<std::string> watch_refusal(const std::string& path, const std::optional<std::string>& home);

Status start_fs_watcher(base::AppState& state, std::shared_ptr<base::AppHandle> app, const std::string& path);
Status stop_fs_watcher(base::AppState& state);

// The watcher's handler: errors become "[fs-watcher] error: " lines on standard error; each
// changed path names its folder (itself when it is one now, else its parent) and every such
// folder is emitted once per batch.
void handle_fs_events(base::AppHandle& app, const WatchBatch& batch);

}  // namespace tasven::workspace
