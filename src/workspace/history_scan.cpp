#include "workspace/history_scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/paths.h"
#include "base/tool_config_store.h"
#include "workspace/dir_reader.h"
#include "workspace/opencode_sessions.h"
#include "util/utf8.h"
#include "workspace/session_text.h"

namespace tasven::workspace {

namespace fs = std::filesystem;
using workspace::DirReader;
using workspace::EntryKind;

namespace {

using Kept = CandidateCollector::Kept;
using Order = CandidateCollector::Order;

bool has_extension(std::string_view name, std::string_view ext) {
  auto e = extension_of(name);
  return e && *e == ext;
}

bool newer(const Kept& a, const Kept& b) {
  if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
  if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
  return a.order < b.order;
}

// The newest `limit` of what is offered; the oldest kept one on top of the heap.
class Newest {
 public:
  explicit Newest(size_t limit) : limit_(limit) {}

  // Only a file that makes it in costs a path string.
  void offer(int dir_fd, std::string_view name, const std::string& folder, std::string_view tool, Order order) {
    struct stat st {};
    // `name` comes from a listing and ends in NUL.
    if (::fstatat(dir_fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;  // gone meanwhile
    ++seen_;
    Kept k{st.st_mtim, order, {}};
    if (heap_.size() == limit_ && (limit_ == 0 || !newer(k, heap_.front()))) return;
    k.candidate = HistoryCandidate{folder + "/" + std::string(name), st.st_mtim, std::string(tool)};
    if (heap_.size() == limit_) {
      std::pop_heap(heap_.begin(), heap_.end(), newer);
      heap_.pop_back();
    }
    heap_.push_back(std::move(k));
    std::push_heap(heap_.begin(), heap_.end(), newer);
  }


  std::vector<Kept>& kept() { return heap_; }
  uint64_t seen() const { return seen_; }

 private:
  size_t limit_;
  std::vector<Kept> heap_;
  uint64_t seen_ = 0;
};

// Depth-first below an open folder; a subfolder is reached through its parent's descriptor,
// never through a link.
void walk_folder(DirReader& dir, std::string& path, int depth, std::string_view tool, Order& order, Newest& out) {
  while (auto e = dir.next()) {
    if (e->kind == EntryKind::File) {
      if (has_extension(e->name, "jsonl")) {
        out.offer(dir.fd(), e->name, path, tool, order);
        ++order.file;
      }
    } else if (e->kind == EntryKind::Folder && depth > 1) {
      DirReader sub;
      if (!sub.open_below(dir, e->name)) continue;
      const size_t mark = path.size();
      path += '/';
      path += e->name;
      walk_folder(sub, path, depth - 1, tool, order, out);
      path.resize(mark);
    }
  }
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

CandidateCollector::CandidateCollector(size_t limit, unsigned threads) : limit_(limit), threads_(threads) {
  if (threads_ == 0) threads_ = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

void CandidateCollector::keep(Kept k) {
  if (heap_.size() == limit_) {
    if (limit_ == 0 || !newer(k, heap_.front())) return;
    std::pop_heap(heap_.begin(), heap_.end(), newer);
    heap_.pop_back();
  }
  heap_.push_back(std::move(k));
  std::push_heap(heap_.begin(), heap_.end(), newer);
}

void CandidateCollector::collect_jsonl_files(const std::string& folder, int depth, std::string_view tool) {
  const uint32_t store = stores_++;
  if (depth <= 0) return;
  DirReader root;
  if (!root.open(folder)) return;
  const std::string root_path = without_trailing_slashes(folder);
  // Files of the store folder itself now; its subfolders as tasks, in listing order.
  Newest top(limit_);
  std::vector<std::pair<uint32_t, std::string>> subfolders;
  uint32_t entry = 0;
  while (auto e = root.next()) {
    if (e->kind == EntryKind::File && has_extension(e->name, "jsonl"))
      top.offer(root.fd(), e->name, root_path, tool, Order{store, entry, 0});
    else if (e->kind == EntryKind::Folder && depth > 1)
      subfolders.emplace_back(entry, std::string(e->name));
    ++entry;
  }
  seen_ += top.seen();
  for (auto& k : top.kept()) keep(std::move(k));

  const size_t workers = subfolders.size() < 16 ? 1 : std::min<size_t>(threads_, subfolders.size() / 8);
  std::vector<Newest> found(workers, Newest(limit_));
  std::atomic<size_t> next{0};
  auto work = [&](Newest& out) {
    for (size_t i; (i = next.fetch_add(1)) < subfolders.size();) {
      DirReader sub;
      if (!sub.open_below(root, subfolders[i].second)) continue;
      std::string path = root_path + "/" + subfolders[i].second;
      Order order{store, subfolders[i].first, 0};
      walk_folder(sub, path, depth - 1, tool, order, out);
    }
  };
  std::vector<std::thread> helpers;
  for (size_t w = 1; w < workers; ++w) helpers.emplace_back(work, std::ref(found[w]));
  work(found[0]);
  for (auto& t : helpers) t.join();
  for (auto& f : found) {
    seen_ += f.seen();
    for (auto& k : f.kept()) keep(std::move(k));
  }
}

void CandidateCollector::list_hermes_sessions(const std::string& folder) {
  const uint32_t store = stores_++;
  DirReader dir;
  if (!dir.open(folder)) return;
  const std::string path = without_trailing_slashes(folder);
  Newest found(limit_);
  uint32_t entry = 0;
  while (auto e = dir.next()) {
    std::string_view n = e->name;
    if (e->kind == EntryKind::File && n.size() >= 13 && n.substr(0, 8) == "session_" &&
        n.substr(n.size() - 5) == ".json" && util::is_valid_utf8(n))
      found.offer(dir.fd(), n, path, "hermes", Order{store, entry, 0});
    ++entry;
  }
  seen_ += found.seen();
  for (auto& k : found.kept()) keep(std::move(k));
}

std::vector<HistoryCandidate> CandidateCollector::take() {
  std::sort(heap_.begin(), heap_.end(), newer);
  std::vector<HistoryCandidate> out;
  out.reserve(heap_.size());
  for (auto& k : heap_) out.push_back(std::move(k.candidate));
  heap_.clear();
  return out;
}

std::vector<HistoryCandidate> collect_candidates(const fs::path& home, uint64_t* seen) {
  using base::tool_history_path;
  CandidateCollector c;
  c.collect_jsonl_files(tool_history_path("claude", home / ".claude" / "projects"), 2, "claude");
  c.list_hermes_sessions(tool_history_path("hermes", home / ".hermes" / "sessions"));
  c.collect_jsonl_files(tool_history_path("codex", home / ".codex" / "sessions"), 4, "codex");
  c.collect_jsonl_files(tool_history_path("gemini", home / ".gemini" / "tmp"), 3, "gemini");
  c.collect_jsonl_files(tool_history_path("openclaw", home / ".openclaw" / "agents"), 3, "openclaw");
  if (seen) *seen = c.seen();
  return c.take();
}

std::vector<SavedSession> read_candidates(const std::vector<HistoryCandidate>& candidates, const fs::path& home,
                                          unsigned threads) {
  GeminiProjectMap projects;
  if (std::any_of(candidates.begin(), candidates.end(), [](const auto& c) { return c.tool == "gemini"; }))
    projects = load_gemini_project_map(home);
  std::vector<std::optional<SavedSession>> read(candidates.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    ReadScratch scratch;
    for (size_t i; (i = next.fetch_add(1)) < candidates.size();) {
      const HistoryCandidate& c = candidates[i];
      if (c.tool == "hermes")
        read[i] = read_hermes_session(c, scratch);
      else if (c.tool == "codex")
        read[i] = read_codex_session(c, scratch);
      else if (c.tool == "gemini")
        read[i] = read_gemini_session(c, projects, scratch);
      else
        read[i] = read_generic_session(c, scratch);
    }
  };
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < std::min<size_t>(threads, candidates.size()); ++t) helpers.emplace_back(work);
  work();
  for (auto& t : helpers) t.join();
  std::vector<SavedSession> out;
  for (auto& s : read)
    if (s) out.push_back(std::move(*s));
  return out;
}

namespace {

// saved_at as a number: an optional sign and decimal digits (readers write nothing else).
// Anything else, the empty text included, sorts last.
std::optional<__int128> saved_at_value(std::string_view s) {
  bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  if (s.empty() || s.size() > 20) return std::nullopt;
  __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

}  // namespace

void merge_by_saved_at(std::vector<SavedSession>& list) {
  std::vector<std::pair<std::optional<__int128>, size_t>> keys;
  keys.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) keys.emplace_back(saved_at_value(list[i].saved_at), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    if (!b.first) return a.first.has_value();
    return a.first && *a.first > *b.first;
  });
  std::vector<SavedSession> out;
  out.reserve(std::min(list.size(), kHistoryLimit));
  for (size_t i = 0; i < keys.size() && out.size() < kHistoryLimit; ++i) out.push_back(std::move(list[keys[i].second]));
  list = std::move(out);
}

std::vector<SavedSession> scan_native_sessions(const std::optional<fs::path>& home) {
  if (!home) return {};
  std::vector<SavedSession> list = read_candidates(collect_candidates(*home), *home);
  for (auto& s : read_opencode_sessions(*home)) list.push_back(std::move(s));
  merge_by_saved_at(list);
  return list;
}

std::vector<SavedSession> scan_native_sessions() { return scan_native_sessions(platform::home_dir()); }

}  // namespace tasven::workspace
