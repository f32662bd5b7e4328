#include "workspace/history_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/paths.h"
#include "workspace/opencode_sessions.h"

namespace tasven::workspace {

namespace fs = std::filesystem;

namespace {

// What the last scan read, by tool and path: a session file whose listing stamp has not
// moved is not read again (the newest files are the largest, and a warm scan otherwise
// spends most of its time parsing them). Gemini records also depend on projects.json and
// are always read. Each scan keeps only what it listed, so this holds about 30 records.
class RecordCache {
 public:
  struct Entry {
    FileStamp stamp;
    std::optional<SavedSession> record;
  };

  // The record kept for `c` if its stamp is the one kept.
  std::optional<std::optional<SavedSession>> find(const HistoryCandidate& c) {
    if (!cacheable(c)) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key(c));
    if (it == entries_.end() || !(it->second.stamp == *c.stamp)) return std::nullopt;
    return it->second.record;
  }

  // Replaces what is kept by what this scan read; a read of candidates without stamps
  // leaves it as it is. A record counts only when the file's stamp after the read is still
  // the listing's: it then came from the listed content.
  void replace(const std::vector<HistoryCandidate>& candidates, const std::vector<std::optional<SavedSession>>& read) {
    if (std::none_of(candidates.begin(), candidates.end(), [](const auto& c) { return c.stamp.has_value(); })) return;
    std::unordered_map<std::string, Entry> fresh;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const HistoryCandidate& c = candidates[i];
      if (!cacheable(c)) continue;
      struct stat st {};
      if (::lstat(c.path.c_str(), &st) != 0 || !(FileStamp::of(st) == *c.stamp)) continue;
      fresh.insert_or_assign(key(c), Entry{*c.stamp, read[i]});
    }
    std::lock_guard lock(mutex_);
    entries_ = std::move(fresh);
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  static bool cacheable(const HistoryCandidate& c) { return c.stamp && c.tool != "gemini"; }
  static std::string key(const HistoryCandidate& c) { return c.tool + '\0' + c.path; }

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

RecordCache& record_cache() {
  static RecordCache cache;
  return cache;
}

}  // namespace

void forget_read_records() { record_cache().clear(); }

std::vector<SavedSession> read_candidates(const std::vector<HistoryCandidate>& candidates, const fs::path& home,
                                          unsigned threads) {
  GeminiProjectMap projects;
  if (std::any_of(candidates.begin(), candidates.end(), [](const auto& c) { return c.tool == "gemini"; }))
    projects = load_gemini_project_map(home);
  std::vector<std::optional<SavedSession>> read(candidates.size());
  std::vector<size_t> to_read;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (auto kept = record_cache().find(candidates[i]))
      read[i] = std::move(*kept);
    else
      to_read.push_back(i);
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    ReadScratch scratch;
    for (size_t n; (n = next.fetch_add(1)) < to_read.size();) {
      const size_t i = to_read[n];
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
  for (size_t t = 1; t < std::min<size_t>(threads, to_read.size()); ++t) helpers.emplace_back(work);
  work();
  for (auto& t : helpers) t.join();
  record_cache().replace(candidates, read);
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

void one_card_per_gemini_session(std::vector<SavedSession>& list) {
  std::unordered_map<std::string, size_t> kept;  // id -> its place in `out`
  std::vector<SavedSession> out;
  out.reserve(list.size());
  for (SavedSession& s : list) {
    if (s.tool != "gemini") {
      out.push_back(std::move(s));
      continue;
    }
    auto [it, fresh] = kept.try_emplace(s.id, out.size());
    if (fresh)
      out.push_back(std::move(s));
    else if (s.turn_count.value_or(0) > out[it->second].turn_count.value_or(0))
      out[it->second] = std::move(s);
  }
  list = std::move(out);
}

std::vector<SavedSession> scan_native_sessions(const std::optional<fs::path>& home) {
  if (!home) return {};
  std::vector<SavedSession> list = read_candidates(collect_candidates(*home), *home);
  for (auto& s : read_opencode_sessions(*home)) list.push_back(std::move(s));
  one_card_per_gemini_session(list);
  merge_by_saved_at(list);
  return list;
}

std::vector<SavedSession> scan_native_sessions() { return scan_native_sessions(platform::home_dir()); }

}  // namespace tasven::workspace
