#include "workspace/fs_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>

#include "platform/inotify.h"
#include "platform/os_error.h"
#include "workspace/dir_reader.h"
#include "workspace/path_guard.h"
#include "platform/unique_fd.h"

namespace tasven::workspace {

using platform::os_error_text;
using workspace::DirReader;
using workspace::EntryKind;
using platform::UniqueFd;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int> g_live_threads{0};

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

struct FsWatcher::Core {
  UniqueFd inotify;
  UniqueFd wake;  // eventfd: discard() wakes the thread with it
  Timing timing;
  WatchHandler handler;
  std::atomic<bool> stop{false};

  // Everything below is touched only by whoever runs the watch: watch() before the thread
  // starts, the thread afterwards.
  std::string root;
  std::unordered_map<int, std::string> wd_path;
  std::map<std::string, int> path_wd;
  std::unordered_map<std::string, Clock::time_point> pending;
  std::vector<std::string> errors;
  // Folders moved away during the current read, by rename cookie: a matching "moved to"
  // renames their watches, none means they left the tree.
  std::unordered_map<uint32_t, std::string> moved_from;

  void record(int wd, const std::string& path) {
    auto old = wd_path.find(wd);
    if (old != wd_path.end() && old->second != path) {
      auto p = path_wd.find(old->second);
      if (p != path_wd.end() && p->second == wd) path_wd.erase(p);
    }
    wd_path[wd] = path;
    path_wd[path] = wd;
  }

  void forget(int wd) {
    auto it = wd_path.find(wd);
    if (it == wd_path.end()) return;
    auto p = path_wd.find(it->second);
    if (p != path_wd.end() && p->second == wd) path_wd.erase(p);
    wd_path.erase(it);
  }

  // Drops the watches of `path` and of every folder below it (a folder moved away).
  void unwatch_below(const std::string& path) {
    auto it = path_wd.lower_bound(path);
    while (it != path_wd.end() && it->first.compare(0, path.size(), path) == 0) {
      if (!workspace::is_within(it->first, path)) {
        ++it;
        continue;
      }
      platform::remove_inotify_watch(inotify.get(), it->second);
      wd_path.erase(it->second);
      it = path_wd.erase(it);
    }
  }

  // A folder renamed inside the tree keeps its watches (and those below it) under the new
  // name. Events already queued for them then report the new paths.
  void rename_below(const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, int>> moved;
    for (auto it = path_wd.lower_bound(from); it != path_wd.end() && it->first.compare(0, from.size(), from) == 0;) {
      if (!workspace::is_within(it->first, from)) {
        ++it;
        continue;
      }
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
      it = path_wd.erase(it);
    }
    for (auto& [path, wd] : moved) record(wd, path);
  }

  // Watches the open folder `dir` (known as `path`) and everything below it. Gives 0 or
  // the errno of a failure that means watching is incomplete (the watch limit); folders
  // that vanish or cannot be read meanwhile are passed over.
  int add_dir(DirReader& dir, const std::string& path) {
    int wd = platform::add_inotify_watch_on(inotify.get(), dir.fd(), path, kMask);
    if (wd < 0) return -wd;
    record(wd, path);
    while (auto e = dir.next()) {
      if (e->kind != EntryKind::Folder) continue;
      DirReader sub;
      if (!sub.open_below(dir, e->name)) continue;
      if (int err = add_dir(sub, join(path, e->name)); err == ENOSPC || err == ENOMEM) return err;
    }
    return 0;
  }

  int add_tree(const std::string& path, bool follow_link) {
    DirReader dir;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
    if (!dir.adopt(fd)) return dir.error();
    return add_dir(dir, path);
  }

  void note_add_error(const std::string& path, int err) {
    if (err && err != ENOENT && err != ENOTDIR && err != ELOOP && err != EACCES)
      errors.push_back("watch " + path + ": " + os_error_text(err));
  }

  void pend(const std::string& path, Clock::time_point now) { pending.try_emplace(path, now); }

  void take_event(const inotify_event& ev, Clock::time_point now) {
    if (ev.mask & IN_Q_OVERFLOW) {
      // Events were lost: folders may have appeared unseen. Watch them and refresh the root.
      note_add_error(root, add_tree(root, true));
      pend(root, now);
      return;
    }
    auto it = wd_path.find(ev.wd);
    if (it == wd_path.end()) return;
    if (ev.mask & IN_IGNORED) {
      forget(ev.wd);
      return;
    }
    const std::string path = ev.len ? join(it->second, std::string_view(ev.name)) : it->second;
    if (ev.mask & IN_ISDIR) {
      if (ev.mask & IN_MOVED_FROM) moved_from[ev.cookie] = path;
      if (ev.mask & IN_MOVED_TO) {
        if (auto from = moved_from.find(ev.cookie); from != moved_from.end()) {
          rename_below(from->second, path);
          moved_from.erase(from);
        }
      }
      // A new folder, or one moved in: watch it (again; watches it has are kept).
      if (ev.mask & (IN_CREATE | IN_MOVED_TO)) note_add_error(path, add_tree(path, false));
    }
    pend(path, now);
  }

  void drain(Clock::time_point now) {
    int err = platform::read_inotify_events(inotify.get(), [&](const inotify_event& ev) { take_event(ev, now); });
    if (err) errors.push_back("read events: " + os_error_text(err));
  }

  // The kernel queues both halves of a rename together: a "moved from" still unmatched once
  // the queue is drained went out of the tree. Changes made in it meanwhile are no longer
  // ours to report (its own departure is: its parent changed).
  void settle_moves() {
    for (const auto& moved : moved_from) {
      const auto& path = moved.second;
      unwatch_below(path);
      std::erase_if(pending, [&](const auto& p) { return p.first != path && workspace::is_within(p.first, path); });
    }
    moved_from.clear();
  }

  void deliver(Clock::time_point now) {
    WatchBatch batch;
    for (auto it = pending.begin(); it != pending.end();) {
      if (now - it->second >= timing.debounce) {
        batch.paths.push_back(it->first);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    batch.errors.swap(errors);
    if (batch.paths.empty() && batch.errors.empty()) return;
    try {
      handler(batch);
    } catch (...) {
      // The handler's failure must not end the watching (nor cross the thread's edge).
    }
  }

  void run() {
    Clock::time_point next_tick = Clock::now() + timing.tick;
    while (!stop.load()) {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_tick - Clock::now()).count();
      pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      int r = ::poll(fds, 2, static_cast<int>(std::max<long long>(0, wait)));
      if (stop.load()) break;
      Clock::time_point now = Clock::now();
      if (r > 0 && (fds[0].revents & POLLIN)) {
        drain(now);
        settle_moves();
      }
      if (now >= next_tick) {
        deliver(now);
        next_tick += timing.tick;
        if (next_tick <= now) next_tick = now + timing.tick;
      }
    }
  }
};

Expected<std::shared_ptr<FsWatcher>> FsWatcher::create(Timing timing, WatchHandler handler) {
  auto core = std::make_shared<Core>();
  Expected<UniqueFd> inotify = platform::open_inotify();
  if (!inotify) return fail(inotify.error());
  Expected<UniqueFd> wake = platform::open_wake_event();
  if (!wake) return fail(wake.error());
  core->inotify = std::move(*inotify);
  core->wake = std::move(*wake);
  core->timing = timing;
  core->handler = std::move(handler);
  return std::shared_ptr<FsWatcher>(new FsWatcher(std::move(core)));
}

Status FsWatcher::watch(const std::string& folder) {
  if (started_) return fail("already watching");
  if (workspace::has_nul(folder)) return fail(std::string(workspace::kNulPathText));
  std::string root = folder;
  if (root.empty() || root.front() != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return fail(platform::last_os_error());
    root = join(cwd, root);
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  core_->root = root;
  // The folder chosen may itself be a link; nothing below it is followed.
  if (int err = core_->add_tree(root, true)) return fail(os_error_text(err));
  started_ = true;
  g_live_threads.fetch_add(1);
  std::thread([core = core_]() mutable {
    core->run();
    core.reset();  // the last owner closes the descriptors here
    g_live_threads.fetch_sub(1);
  }).detach();
  return Status::success();
}

void FsWatcher::discard() {
  if (!core_ || core_->stop.exchange(true)) return;
  platform::signal_wake_event(core_->wake.get());
}

FsWatcher::~FsWatcher() { discard(); }

int FsWatcher::live_threads() { return g_live_threads.load(); }

}  // namespace tasven::workspace
