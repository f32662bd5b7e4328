#include "workspace/history_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "platform/paths.h"
#include "server/tool_config_store.h"
#include "workspace/dir_reader.h"
#include "workspace/opencode_sessions.h"
#include "util/utf8.h"
#include "workspace/session_text.h"

namespace tasven::history {

namespace fs = std::filesystem;
using workspace::DirReader;
using workspace::EntryKind;

namespace {

bool has_extension(std::string_view name, std::string_view ext) {
  auto e = extension_of(name);
  return e && *e == ext;
}

// Folders below the root are listed while their parent is still open, so a subfolder is
// reached through its parent's descriptor and never through a link.
void walk_folder(DirReader& dir, std::string& path, int depth, std::string_view tool,
                 const std::function<void(int, std::string_view)>& on_file) {
  while (auto e = dir.next()) {
    if (e->kind == EntryKind::File) {
      if (has_extension(e->name, "jsonl")) on_file(dir.fd(), e->name);
    } else if (e->kind == EntryKind::Folder && depth > 1) {
      DirReader sub;
      if (!sub.open_below(dir, e->name)) continue;
      const size_t mark = path.size();
      path += '/';
      path += e->name;
      walk_folder(sub, path, depth - 1, tool, on_file);
      path.resize(mark);
    }
  }
}

}  // namespace

bool CandidateCollector::newer(const struct timespec& a, uint64_t a_seq, const struct timespec& b, uint64_t b_seq) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec > b.tv_sec;
  if (a.tv_nsec != b.tv_nsec) return a.tv_nsec > b.tv_nsec;
  return a_seq < b_seq;
}

void CandidateCollector::offer(int dir_fd, std::string_view name, std::string_view tool) {
  std::string z(name);
  struct stat st {};
  if (::fstatat(dir_fd, z.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;  // gone meanwhile
  const uint64_t seq = seq_++;
  auto heap_less = [](const Kept& a, const Kept& b) { return newer(a.mtime, a.seq, b.mtime, b.seq); };
  if (heap_.size() == limit_) {
    if (limit_ == 0 || !newer(st.st_mtim, seq, heap_.front().mtime, heap_.front().seq)) return;
    std::pop_heap(heap_.begin(), heap_.end(), heap_less);
    heap_.pop_back();
  }
  Kept k{st.st_mtim, seq, HistoryCandidate{path_ + "/" + z, st.st_mtim, std::string(tool)}};
  heap_.push_back(std::move(k));
  std::push_heap(heap_.begin(), heap_.end(), heap_less);
}

void CandidateCollector::collect_jsonl_files(const std::string& folder, int depth, std::string_view tool) {
  if (depth <= 0) return;
  DirReader root;
  if (!root.open(folder)) return;
  path_ = folder;
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  walk_folder(root, path_, depth, tool, [&](int fd, std::string_view name) { offer(fd, name, tool); });
}

void CandidateCollector::list_hermes_sessions(const std::string& folder) {
  DirReader dir;
  if (!dir.open(folder)) return;
  path_ = folder;
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  while (auto e = dir.next()) {
    std::string_view n = e->name;
    if (e->kind != EntryKind::File || n.size() < 13 || n.substr(0, 8) != "session_" || n.substr(n.size() - 5) != ".json" ||
        !util::is_valid_utf8(n))
      continue;
    offer(dir.fd(), n, "hermes");
  }
}

std::vector<HistoryCandidate> CandidateCollector::take() {
  std::sort(heap_.begin(), heap_.end(), [](const Kept& a, const Kept& b) { return newer(a.mtime, a.seq, b.mtime, b.seq); });
  std::vector<HistoryCandidate> out;
  out.reserve(heap_.size());
  for (auto& k : heap_) out.push_back(std::move(k.candidate));
  heap_.clear();
  return out;
}

std::vector<HistoryCandidate> collect_candidates(const fs::path& home, uint64_t* seen) {
  using server::tool_history_path;
  CandidateCollector c;
  c.collect_jsonl_files(tool_history_path("claude", home / ".claude" / "projects"), 2, "claude");
  c.list_hermes_sessions(tool_history_path("hermes", home / ".hermes" / "sessions"));
  c.collect_jsonl_files(tool_history_path("codex", home / ".codex" / "sessions"), 4, "codex");
  c.collect_jsonl_files(tool_history_path("gemini", home / ".gemini" / "tmp"), 3, "gemini");
  c.collect_jsonl_files(tool_history_path("openclaw", home / ".openclaw" / "agents"), 3, "openclaw");
  if (seen) *seen = c.seen();
  return c.take();
}

std::vector<SavedSession> read_candidates(const std::vector<HistoryCandidate>& candidates, const fs::path& home) {
  GeminiProjectMap projects;
  if (std::any_of(candidates.begin(), candidates.end(), [](const auto& c) { return c.tool == "gemini"; }))
    projects = load_gemini_project_map(home);
  ReadScratch scratch;
  std::vector<SavedSession> out;
  for (const auto& c : candidates) {
    std::optional<SavedSession> s;
    if (c.tool == "hermes")
      s = read_hermes_session(c, scratch);
    else if (c.tool == "codex")
      s = read_codex_session(c, scratch);
    else if (c.tool == "gemini")
      s = read_gemini_session(c, projects, scratch);
    else
      s = read_generic_session(c, scratch);
    if (s) out.push_back(std::move(*s));
  }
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

}  // namespace tasven::history
