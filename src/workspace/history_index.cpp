#include "workspace/history_index.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/tool_config_store.h"
#include "platform/inotify.h"
#include "platform/unique_fd.h"
#include "util/utf8.h"
#include "workspace/dir_reader.h"
#include "workspace/session_text.h"

namespace tasven::workspace {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// Events after which a folder holds other names.
constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// The stores in the order that breaks ties, with how deep each is listed: files in the
// store folder, and in its subfolders down to depth - 1 levels.
struct StoreKind {
  const char* tool;
  const char* default_folder;  // below the home folder
  int depth;
};
constexpr std::array<StoreKind, 5> kStores{{
    {"claude", ".claude/projects", 2},
    {"hermes", ".hermes/sessions", 1},
    {"codex", ".codex/sessions", 4},
    {"gemini", ".gemini/tmp", 3},
    {"openclaw", ".openclaw/agents", 3},
}};
constexpr uint8_t kHermes = 1;

// Hermes keeps session_*.json files, the other tools *.jsonl files.
bool is_session_file(std::string_view n, uint8_t store) {
  if (store == kHermes)
    return n.size() >= 13 && n.substr(0, 8) == "session_" && n.substr(n.size() - 5) == ".json" &&
           util::is_valid_utf8(n);
  auto e = extension_of(n);
  return e && *e == "jsonl";
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool newer_time(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}
bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A session file as its last lstat found it.
struct File {
  std::string name;
  FileStamp stamp;
};

// Within a folder: newer first; among equal times, names in byte order.
bool newer_in_folder(const timespec& t, std::string_view name, const File& b) {
  if (!same_time(t, b.stamp.mtime)) return newer_time(t, b.stamp.mtime);
  return name < b.name;
}
bool newer_file(const File& a, const File& b) { return newer_in_folder(a.stamp.mtime, a.name, b); }

// The first `limit` of what is offered in the order `before`, as a heap with the last of
// them on top.
template <class T, class Before>
class Best {
 public:
  Best(size_t limit, Before before) : limit_(limit), before_(before) {}

  bool full() const { return heap_.size() >= limit_; }
  bool empty() const { return heap_.empty(); }
  // The last kept; only when something is kept.
  const T& last() const { return heap_.front(); }
  // Keeps `v` if it comes before the last kept or there is room.
  bool offer(T v) {
    if (limit_ == 0) return false;
    if (full()) {
      if (!before_(v, heap_.front())) return false;
      std::pop_heap(heap_.begin(), heap_.end(), before_);
      heap_.pop_back();
    }
    heap_.push_back(std::move(v));
    std::push_heap(heap_.begin(), heap_.end(), before_);
    return true;
  }
  std::vector<T> sorted() && {
    std::sort_heap(heap_.begin(), heap_.end(), before_);
    return std::move(heap_);
  }

 private:
  size_t limit_;
  Before before_;
  std::vector<T> heap_;
};

using NewestFiles = Best<File, bool (*)(const File&, const File&)>;

// Offers a listed file; only one that is kept costs a name string.
void offer_file(NewestFiles& best, std::string_view name, const struct stat& st) {
  if (best.full() && (best.empty() || !newer_in_folder(st.st_mtim, name, best.last()))) return;
  best.offer(File{std::string(name), FileStamp::of(st)});
}

// A listed folder of a store. Every file of it that is not in `newest` is older than the
// last one there (so a folder that lists more files than the limit keeps a full `newest`).
struct Folder {
  Folder* parent = nullptr;
  std::string name;  // in the parent
  std::string path;  // the store folder's path, then "/" and the names below it
  int depth = 1;     // files here; subfolders too when above 1
  uint8_t store = 0;
  dev_t dev = 0;  // of the folder opened
  ino_t ino = 0;
  bool reliable = true;  // its file system tells inotify of every change
  int wd = -1;           // -1: no watch, listed in full at every collect

  // What the events since the last collect call for.
  bool full = false;    // every file lstat'ed again
  bool relist = false;  // names came or went
  bool below = false;   // a folder below has something to do
  std::set<std::string, std::less<>> touched;  // files to lstat again

  std::vector<File> newest;  // newest first, at most the limit
  uint64_t files = 0;        // session files listed here
  std::map<std::string, std::unique_ptr<Folder>, std::less<>> children;

  bool has_work() const { return full || relist || below || !touched.empty(); }
};

using Subfolders = std::vector<std::string>;

// What one thread did while listing: the folders made (their watches are entered in the
// index afterwards, by one thread) and the counts.
struct Built {
  std::vector<Folder*> folders;
  uint64_t listed = 0;
  uint64_t examined = 0;
};

}  // namespace

struct HistoryIndex::State {
  struct Store {
    std::string path;
    std::unique_ptr<Folder> root;
  };

  Options options;
  mutable std::mutex mutex;
  UniqueFd inotify;
  bool watching = false;
  std::unordered_map<int, std::vector<Folder*>> by_wd;
  std::unordered_set<Folder*> unwatched;
  std::atomic<size_t> watches{0};
  std::array<Store, kStores.size()> stores;
  Work work;

  explicit State(Options o) : options(o) {
    if (options.threads == 0) options.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  }

  // ---- listing ----

  // Takes the identity of the folder just opened as `dir` and watches it, before anything
  // is listed: a change made after the listing is then always heard of.
  bool open_folder(Folder& f, const DirReader& dir, Built& out) {
    struct stat st {};
    if (::fstat(dir.fd(), &st) != 0) return false;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.reliable = f.parent && f.parent->dev == f.dev ? f.parent->reliable : platform::inotify_sees_all_changes(dir.fd());
    f.wd = -1;
    if (watching && f.reliable && watches.load() < options.max_watches) {
      int wd = platform::add_inotify_watch_on(inotify.get(), dir.fd(), f.path, kWatchMask);
      if (wd >= 0) {
        f.wd = wd;
        ++watches;
      }
    }
    out.folders.push_back(&f);
    return true;
  }

  // Lists `f` with an lstat of every session file; its subfolders' names go to `subfolders`.
  void list_in_full(Folder& f, DirReader& dir, Built& out, Subfolders& subfolders) {
    NewestFiles best(options.limit, newer_file);
    f.files = 0;
    ++out.listed;
    while (auto e = dir.next()) {
      if (e->kind == EntryKind::File && is_session_file(e->name, f.store)) {
        ++f.files;
        ++out.examined;
        struct stat st {};
        // `name` comes from a listing and ends in NUL.
        if (::fstatat(dir.fd(), e->name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
          offer_file(best, e->name, st);
      } else if (e->kind == EntryKind::Folder && f.depth > 1) {
        subfolders.emplace_back(e->name);
      }
    }
    f.newest = std::move(best).sorted();
  }

  // A new folder for the subfolder `name` of `parent`, open as `dir`, with everything below it.
  std::unique_ptr<Folder> make_folder(Folder& parent, const std::string& name, DirReader& dir, Built& out) {
    auto f = std::make_unique<Folder>();
    f->parent = &parent;
    f->name = name;
    f->path = parent.path + "/" + name;
    f->depth = parent.depth - 1;
    f->store = parent.store;
    if (!open_folder(*f, dir, out)) return nullptr;
    Subfolders subfolders;
    list_in_full(*f, dir, out, subfolders);
    for (const std::string& sub : subfolders)
      if (auto c = open_and_make(*f, dir, sub, out)) f->children.emplace(sub, std::move(c));
    return f;
  }

  // The same for a subfolder not open yet; none when it cannot be opened (or is a link).
  std::unique_ptr<Folder> open_and_make(Folder& parent, const DirReader& parent_dir, const std::string& name,
                                        Built& out) {
    DirReader dir;
    if (!dir.open_below(parent_dir, name)) return nullptr;
    return make_folder(parent, name, dir, out);
  }

  // Lists a store folder and everything below it anew; its subfolders are listed by
  // several threads when there are many.
  void make_store(size_t i, DirReader& dir) {
    Store& s = stores[i];
    auto root = std::make_unique<Folder>();
    root->path = s.path;
    root->depth = kStores[i].depth;
    root->store = static_cast<uint8_t>(i);
    Built first;
    if (!open_folder(*root, dir, first)) return;
    Subfolders subfolders;
    list_in_full(*root, dir, first, subfolders);

    const size_t workers =
        subfolders.size() < 16 ? 1 : std::min<size_t>(options.threads, subfolders.size() / 8);
    std::vector<std::unique_ptr<Folder>> made(subfolders.size());
    std::vector<Built> outs(workers);
    std::atomic<size_t> next{0};
    auto work_on = [&](Built& out) {
      for (size_t k; (k = next.fetch_add(1)) < subfolders.size();)
        made[k] = open_and_make(*root, dir, subfolders[k], out);
    };
    std::vector<std::thread> helpers;
    for (size_t w = 1; w < workers; ++w) helpers.emplace_back(work_on, std::ref(outs[w]));
    work_on(outs[0]);
    for (auto& t : helpers) t.join();
    for (size_t k = 0; k < subfolders.size(); ++k)
      if (made[k]) root->children.emplace(subfolders[k], std::move(made[k]));
    enter(first);
    for (auto& out : outs) enter(out);
    s.root = std::move(root);
  }

  // Enters the watches of folders just made.
  void enter(Built& b) {
    work.folders_listed += b.listed;
    work.files_examined += b.examined;
    for (Folder* f : b.folders) {
      if (f->wd >= 0) {
        auto& sharing = by_wd[f->wd];
        if (!sharing.empty()) --watches;  // the same folder reached twice: one watch
        sharing.push_back(f);
      } else if (watching) {
        unwatched.insert(f);
      }
    }
    b.folders.clear();
  }

  // ---- forgetting ----

  void drop(Folder& f) {
    for (auto& [name, c] : f.children) drop(*c);
    if (f.wd >= 0) {
      if (auto it = by_wd.find(f.wd); it != by_wd.end()) {
        std::erase(it->second, &f);
        if (it->second.empty()) {
          platform::remove_inotify_watch(inotify.get(), f.wd);
          by_wd.erase(it);
          --watches;
        }
      }
    }
    unwatched.erase(&f);
  }

  void drop_store(Store& s) {
    if (!s.root) return;
    drop(*s.root);
    s.root.reset();
  }

  // Everything, watches included (closing the instance drops them).
  void reset() {
    by_wd.clear();
    unwatched.clear();
    for (auto& s : stores) {
      s.root.reset();
      s.path.clear();
    }
    inotify.reset();
    watches = 0;
  }

  // ---- events ----

  static void mark_above(Folder& f) {
    for (Folder* p = f.parent; p && !p->below; p = p->parent) p->below = true;
  }

  void take(const inotify_event& ev, bool& lost) {
    if (ev.mask & IN_Q_OVERFLOW) {
      lost = true;
      return;
    }
    auto it = by_wd.find(ev.wd);
    if (it == by_wd.end()) return;  // a watch dropped meanwhile
    if (ev.mask & IN_IGNORED) {
      // The folder went (or its file system): listed in full from now on, if still there.
      for (Folder* f : it->second) {
        f->wd = -1;
        unwatched.insert(f);
      }
      by_wd.erase(it);
      --watches;
      return;
    }
    const std::string_view name = ev.len ? std::string_view(ev.name) : std::string_view();
    for (Folder* f : it->second) {
      if (name.empty()) {
        if (!(ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB))) continue;
        f->full = true;
      } else if (ev.mask & IN_ISDIR) {
        // A subfolder that went or came. One replaced (or made unreadable) is found out by
        // its own events when it is opened next.
        if (f->depth <= 1) continue;
        f->relist = true;
      } else {
        if (!is_session_file(name, f->store)) continue;
        f->touched.emplace(name);
        if (ev.mask & kNameEvents) f->relist = true;
      }
      mark_above(*f);
    }
  }

  // Reads what happened since the last collect, without waiting.
  void read_events() {
    bool lost = false;
    int err = platform::read_inotify_events(inotify.get(), [&](const inotify_event& ev) { take(ev, lost); });
    if (lost || err) {
      work.lost_events = true;
      reset();
      return;
    }
    for (Folder* f : unwatched) {
      f->full = true;
      mark_above(*f);
    }
  }

  // ---- catching up ----

  // The newest files of `f` after lstat'ing only its touched files: false when that cannot
  // tell (one of the newest went or grew older, so an unexamined file may take its place).
  bool renew_touched(Folder& f, const DirReader& dir, Built& out) {
    NewestFiles best(options.limit, newer_file);
    // Every unexamined file is older than this one.
    const std::optional<File> bound =
        !f.newest.empty() && f.newest.size() >= options.limit ? std::optional(f.newest.back()) : std::nullopt;
    size_t known = 0;  // files known to be at least as new as the bound
    for (const File& file : f.newest)
      if (!f.touched.contains(file.name)) {
        best.offer(file);
        ++known;
      }
    for (const std::string& name : f.touched) {
      ++out.examined;
      struct stat st {};
      if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      if (bound && newer_in_folder(bound->stamp.mtime, bound->name, File{name, FileStamp::of(st)})) continue;
      offer_file(best, name, st);
      ++known;
    }
    if (bound && known < options.limit) return false;
    f.newest = std::move(best).sorted();
    return true;
  }

  // Lists `f` again: in full when asked to or unwatched, otherwise names only, with an lstat
  // of the touched files. Subfolders that went are dropped, new ones made.
  void relist(Folder& f, DirReader& dir, Built& out) {
    Subfolders subfolders;
    if (f.full || f.wd < 0) {
      list_in_full(f, dir, out, subfolders);
    } else {
      ++out.listed;
      f.files = 0;
      while (auto e = dir.next()) {
        if (e->kind == EntryKind::File && is_session_file(e->name, f.store))
          ++f.files;
        else if (e->kind == EntryKind::Folder && f.depth > 1)
          subfolders.emplace_back(e->name);
      }
      if (!renew_touched(f, dir, out)) {
        DirReader again;  // a second listing of its own
        Subfolders ignored;
        if (again.adopt(::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)))
          list_in_full(f, again, out, ignored);
      }
    }
    if (f.depth <= 1) return;
    std::set<std::string_view> listed(subfolders.begin(), subfolders.end());
    std::erase_if(f.children, [&](auto& c) {
      if (listed.contains(c.first)) return false;
      drop(*c.second);
      return true;
    });
    for (const std::string& name : subfolders)
      if (!f.children.contains(name))
        if (auto c = open_and_make(f, dir, name, out)) f.children.emplace(name, std::move(c));
  }

  // Brings `f` (open as `dir`) and the folders below it with something to do up to date.
  void catch_up(Folder& f, DirReader& dir) {
    Built out;
    if (f.full || f.relist || f.wd < 0) {
      relist(f, dir, out);
    } else if (!f.touched.empty() && !renew_touched(f, dir, out)) {
      f.full = true;
      relist(f, dir, out);
    }
    enter(out);
    f.full = f.relist = false;
    f.touched.clear();
    if (!f.below) return;
    f.below = false;
    for (auto it = f.children.begin(); it != f.children.end();) {
      Folder& c = *it->second;
      if (!c.has_work()) {
        ++it;
        continue;
      }
      DirReader sub;
      struct stat st {};
      if (!sub.open_below(dir, c.name) || ::fstat(sub.fd(), &st) != 0) {
        drop(c);
        it = f.children.erase(it);
        continue;
      }
      if (st.st_dev == c.dev && st.st_ino == c.ino) {
        catch_up(c, sub);
      } else {  // another folder under the same name
        drop(c);
        Built made;
        it->second = make_folder(f, it->first, sub, made);
        enter(made);
        if (!it->second) {
          it = f.children.erase(it);
          continue;
        }
      }
      ++it;
    }
  }

  // ---- the pick ----

  struct Pick {
    const File* file;
    const Folder* folder;
  };

  static bool picked_before(const Pick& a, const Pick& b) {
    const timespec &x = a.file->stamp.mtime, &y = b.file->stamp.mtime;
    if (!same_time(x, y)) return newer_time(x, y);
    if (a.folder->store != b.folder->store) return a.folder->store < b.folder->store;
    if (a.folder == b.folder) return a.file->name < b.file->name;
    return a.folder->path + "/" + a.file->name < b.folder->path + "/" + b.file->name;
  }

  using Picked = Best<Pick, bool (*)(const Pick&, const Pick&)>;

  static void pick_from(const Folder& f, Picked& best, uint64_t& seen) {
    seen += f.files;
    for (const File& file : f.newest)
      if (!best.offer(Pick{&file, &f})) break;  // the rest of the folder's newest are older still
    for (const auto& c : f.children) pick_from(*c.second, best, seen);
  }

  std::vector<HistoryCandidate> collect(const fs::path& home, uint64_t* seen) {
    std::lock_guard lock(mutex);
    work = {};
    watching = options.watch;
    if (watching && inotify) read_events();  // events lost: everything is dropped, the instance too
    if (watching && !inotify) {
      auto opened = platform::open_inotify();
      if (opened)
        inotify = std::move(*opened);
      else
        watching = false;
    }
    for (size_t i = 0; i < kStores.size(); ++i) {
      Store& s = stores[i];
      std::string path = without_trailing_slashes(base::tool_history_path(kStores[i].tool, home / kStores[i].default_folder));
      if (s.path != path || !watching) drop_store(s);
      s.path = std::move(path);
      DirReader dir;
      struct stat st {};
      // The store folder is taken by its path each time: a link may point elsewhere now.
      if (!dir.open(s.path) || ::fstat(dir.fd(), &st) != 0) {
        drop_store(s);
        continue;
      }
      if (s.root && (s.root->dev != st.st_dev || s.root->ino != st.st_ino)) drop_store(s);
      if (!s.root)
        make_store(i, dir);
      else if (s.root->has_work())
        catch_up(*s.root, dir);
    }
    Picked best(options.limit, picked_before);
    uint64_t total = 0;
    for (const Store& s : stores)
      if (s.root) pick_from(*s.root, best, total);
    if (seen) *seen = total;
    std::vector<HistoryCandidate> out;
    for (const Pick& p : std::move(best).sorted())
      out.push_back(HistoryCandidate{p.folder->path + "/" + p.file->name, p.file->stamp.mtime,
                                     kStores[p.folder->store].tool, p.file->stamp});
    return out;
  }
};

HistoryIndex::HistoryIndex(Options options) : state_(std::make_unique<State>(options)) {}
HistoryIndex::HistoryIndex() : HistoryIndex(Options{}) {}
HistoryIndex::~HistoryIndex() = default;

std::vector<HistoryCandidate> HistoryIndex::collect(const fs::path& home, uint64_t* seen) {
  return state_->collect(home, seen);
}

void HistoryIndex::forget() {
  std::lock_guard lock(state_->mutex);
  state_->reset();
}

HistoryIndex::Work HistoryIndex::last_work() const {
  std::lock_guard lock(state_->mutex);
  return state_->work;
}

HistoryIndex& history_index() {
  static HistoryIndex index;
  return index;
}

std::vector<HistoryCandidate> collect_candidates(const fs::path& home, uint64_t* seen) {
  return history_index().collect(home, seen);
}

void forget_history_index() { history_index().forget(); }

}  // namespace tasven::workspace
