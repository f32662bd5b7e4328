#pragma once
// Which session files the history scan opens: the newest few of the agent tools' stores.
// What a collect learns of the store folders is kept for the next one, and the folders are
// watched with inotify: a later collect lists again only the folders that changed meanwhile
// (or that it could not watch) and reads the metadata only of the files that changed, so
// its cost follows the changes rather than the size of the stores.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "workspace/session_readers.h"

namespace tasven::workspace {

inline constexpr size_t kHistoryLimit = 30;

// The candidate files of the five file-based tools in their store folders (tools.json's
// history_path or the default below `home`), in this order: claude, hermes, codex, gemini,
// openclaw. Newest first; among equal times, stores in that order, then paths in byte
// order. A store folder that is a link is followed, no link below it is.
//
// Each store folder's listing is kept as a tree of folders, each with its newest `limit`
// files. The first collect lists everything (the subfolders of a large store folder by
// several threads, since one lstat per file dominates); a later one first reads the
// queued inotify events without waiting and then visits only the folders they name. Lost
// events (a full queue) list everything again; a folder without a watch (watch limit, a
// network or user-space file system) is listed in full at every collect; a store folder
// that is no longer the one listed (removed, renamed, a link pointed elsewhere) is listed
// anew.
class HistoryIndex {
 public:
  struct Options {
    size_t limit = kHistoryLimit;
    unsigned threads = 0;   // for listing a large store folder: 0 is one per core, at most 8
    bool watch = true;      // false: every collect lists every folder
    // Folders past this many go unwatched: one per folder is plenty for the stores, and the
    // user's watches (a per-user limit) stay for editors and the file explorer.
    size_t max_watches = 8192;
  };
  // What the last collect did.
  struct Work {
    uint64_t folders_listed = 0;
    uint64_t files_examined = 0;  // one lstat each
    bool lost_events = false;     // the event queue had overflowed: everything was listed anew
  };

  explicit HistoryIndex(Options options);
  HistoryIndex();
  ~HistoryIndex();
  HistoryIndex(const HistoryIndex&) = delete;
  HistoryIndex& operator=(const HistoryIndex&) = delete;

  // The newest `limit` candidate files; `seen` gets the number of matching files in all.
  std::vector<HistoryCandidate> collect(const std::filesystem::path& home, uint64_t* seen = nullptr);
  // Drops what is kept and the watches: the next collect lists everything.
  void forget();
  Work last_work() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The process's index, used by collect_candidates and the scan.
HistoryIndex& history_index();
std::vector<HistoryCandidate> collect_candidates(const std::filesystem::path& home, uint64_t* seen = nullptr);
void forget_history_index();

}  // namespace tasven::workspace
