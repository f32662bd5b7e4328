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

#include "workspace/session_readers.h"

namespace tasven::workspace {

inline constexpr size_t kHistoryLimit = 30;

// Gathers candidate files and keeps only the newest `limit`: newer first, and among equal
// times the one collected first (stores in call order, each folder's entries in listing
// order, a subfolder's files where the subfolder is listed). Every matching file costs one
// lstat, which dominates the scan of a large store: the subfolders of a store folder are
// therefore listed by several threads, each keeping its own newest `limit`.
class CandidateCollector {
 public:
  explicit CandidateCollector(size_t limit = kHistoryLimit, unsigned threads = 0);

  // Files with the extension "jsonl" in `folder` (links followed for the folder itself) and
  // in its subfolders down to depth - 1 levels; links below it are not followed.
  void collect_jsonl_files(const std::string& folder, int depth, std::string_view tool);
  // Files named session_*.json directly in `folder`.
  void list_hermes_sessions(const std::string& folder);

  // The kept candidates, newest first; the collector is empty afterwards.
  std::vector<HistoryCandidate> take();
  // How many matching files were seen in all.
  uint64_t seen() const { return seen_; }

  // Where a file came in the collection: store, entry of the store folder, file below it.
  struct Order {
    uint32_t store;
    uint32_t entry;
    uint64_t file;
    auto operator<=>(const Order&) const = default;
  };
  struct Kept {
    struct timespec mtime;
    Order order;
    HistoryCandidate candidate;
  };

 private:
  void keep(Kept k);

  size_t limit_;
  unsigned threads_;
  uint32_t stores_ = 0;
  uint64_t seen_ = 0;
  std::vector<Kept> heap_;  // the oldest kept candidate on top
};

// The candidate files of the five file-based tools in their store folders (tools.json's
// history_path or the default below `home`), in this order: claude, hermes, codex, gemini,
// openclaw.
std::vector<HistoryCandidate> collect_candidates(const std::filesystem::path& home,
                                                 uint64_t* seen = nullptr);

// Each candidate through its tool's reader; files that yield nothing are dropped, the rest
// keep the candidates' order. The files are read by up to `threads` threads (0: one per
// core, at most 8), each with its own parser. A candidate whose listing stamp equals the
// one of the last scan that read it is not read again (Gemini files excepted): its record
// is the one kept then. Candidates without a stamp are always read.
std::vector<SavedSession> read_candidates(const std::vector<HistoryCandidate>& candidates,
                                          const std::filesystem::path& home, unsigned threads = 0);

// Drops the records kept from earlier scans (the next scan reads every file).
void forget_read_records();

// Newest first by saved_at read as a number (an empty one last), stable, cut to 30.
void merge_by_saved_at(std::vector<SavedSession>& list);

// The whole scan for the home folder; empty without one. Never fails.
std::vector<SavedSession> scan_native_sessions(const std::optional<std::filesystem::path>& home);
std::vector<SavedSession> scan_native_sessions();

}  // namespace tasven::workspace
