#pragma once
// The sessions that the agent tools keep in their own stores, newest first, at most 30.
// Only the 30 newest session files (by modification time) are ever opened; the listing
// itself costs one lstat per matching file name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/saved_session.h"
#include "workspace/session_readers.h"

namespace tasven::history {

inline constexpr size_t kHistoryLimit = 30;

// Gathers candidate files and keeps only the newest `limit`: newer first, and among equal
// times the one collected first.
class CandidateCollector {
 public:
  explicit CandidateCollector(size_t limit = kHistoryLimit) : limit_(limit) {}

  // Files with the extension "jsonl" in `folder` (links followed for the folder itself) and
  // in its subfolders down to depth - 1 levels; links below it are not followed.
  void collect_jsonl_files(const std::string& folder, int depth, std::string_view tool);
  // Files named session_*.json directly in `folder`.
  void list_hermes_sessions(const std::string& folder);

  // The kept candidates, newest first; the collector is empty afterwards.
  std::vector<HistoryCandidate> take();
  // How many matching files were seen in all.
  uint64_t seen() const { return seq_; }

 private:
  struct Kept {
    struct timespec mtime;
    uint64_t seq;
    HistoryCandidate candidate;
  };
  void offer(int dir_fd, std::string_view name, std::string_view tool);
  static bool newer(const struct timespec& a, uint64_t a_seq, const struct timespec& b, uint64_t b_seq);

  size_t limit_;
  uint64_t seq_ = 0;
  std::string path_;        // the folder being listed
  std::vector<Kept> heap_;  // the oldest kept candidate on top
};

// The candidate files of the five file-based tools in their store folders (tools.json's
// history_path or the default below `home`), in this order: claude, hermes, codex, gemini,
// openclaw.
std::vector<HistoryCandidate> collect_candidates(const std::filesystem::path& home,
                                                 uint64_t* seen = nullptr);

// Each candidate through its tool's reader, in order; files that yield nothing are dropped.
std::vector<SavedSession> read_candidates(const std::vector<HistoryCandidate>& candidates,
                                          const std::filesystem::path& home);

// Newest first by saved_at read as a number (an empty one last), stable, cut to 30.
void merge_by_saved_at(std::vector<SavedSession>& list);

// The whole scan for the home folder; empty without one. Never fails.
std::vector<SavedSession> scan_native_sessions(const std::optional<std::filesystem::path>& home);
std::vector<SavedSession> scan_native_sessions();

}  // namespace tasven::history
