#include "workspace/watch_commands.h"

#include <sys/stat.h>

#include <set>
#include <system_error>

#include "platform/real_path.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "util/json_text.h"
#include "util/utf8.h"
#include "workspace/path_guard.h"
#include "workspace/session_text.h"

namespace tasven::workspace {

namespace {

bool same_components(std::string_view a, std::string_view b) {
  return (!a.empty() && a.front() == '/') == (!b.empty() && b.front() == '/') &&
         workspace::split_pieces(a, '/') == workspace::split_pieces(b, '/');
}

// Runs `swap` on the watcher slot under its lock, which is held for nothing else.
template <class F>
Status with_slot(base::AppState& state, F swap) {
  try {
    std::lock_guard lock(state.fs_watcher.mutex);
    swap(state.fs_watcher.value);
  } catch (const std::system_error& e) {
    return fail(std::string("lock: ") + e.what());
  }
  return Status::success();
}

}  // namespace

std::optional<std::string> watch_refusal(const std::string& path, const std::optional<std::string>& home) {
  if (!path.empty() && path.find_first_not_of('/') == std::string::npos) return "filesystem root";
  if (workspace::component_count(path) < 3) return "drive root";
  if (home) {
    if (same_components(path, *home)) return "user home directory";
    // A link to the home folder, or a folder that holds it, would watch it all the same.
    auto real = platform::real_path(path);
    auto real_home = platform::real_path(*home);
    if (real && real_home && workspace::is_within(*real_home, *real)) return "user home directory";
  }
  return std::nullopt;
}

Status start_fs_watcher(base::AppState& state, std::shared_ptr<base::AppHandle> app, const std::string& path) {
  if (workspace::has_nul(path)) return fail("Invalid path: " + std::string(workspace::kNulPathText));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("Not a directory: " + path);
  std::optional<std::string> home;
  if (auto h = platform::home_dir()) home = h->string();
  if (auto reason = watch_refusal(path, home))
    return fail("Refusing to watch " + path + " (" + *reason + "). Pick a specific project folder instead.");

  auto watcher = FsWatcher::create(FsWatcher::Timing{}, [app](const WatchBatch& b) { handle_fs_events(*app, b); });
  if (!watcher) return fail("create debouncer: " + watcher.error());
  if (auto ok = (*watcher)->watch(path); !ok) return fail("watch " + path + ": " + ok.error());

  std::shared_ptr<FsWatcher> old;
  Status locked = with_slot(state, [&](std::shared_ptr<FsWatcher>& slot) { old = std::exchange(slot, *watcher); });
  if (!locked) (*watcher)->discard();
  return locked;  // `old` is discarded here, outside the lock
}

Status stop_fs_watcher(base::AppState& state) {
  std::shared_ptr<FsWatcher> old;
  return with_slot(state, [&](std::shared_ptr<FsWatcher>& slot) { old = std::exchange(slot, nullptr); });
}

void handle_fs_events(base::AppHandle& app, const WatchBatch& batch) {
  for (const auto& e : batch.errors) platform::log_line("[fs-watcher] ", "error: " + e);
  std::set<std::string> folders;
  for (const auto& p : batch.paths) {
    // A folder that still exists reports itself, and its parent too: a folder created or
    // moved in is a new row of its parent, which only a listing of the parent shows.
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.insert(p);
    std::string_view parent = workspace::parent_of(p);
    if (!parent.empty()) folders.insert(std::string(parent));
  }
  for (const auto& f : folders) {
    std::string payload = "{\"dirPath\":";
    util::append_json_string(payload, util::decode_utf8_lossy(f));
    payload += '}';
    app.emit("fs-refresh", std::move(payload));
  }
}

}  // namespace tasven::workspace
