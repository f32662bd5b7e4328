#pragma once
// The sessions that the agent tools keep in their own stores, newest first, at most 30.
// Only the 30 newest session files (by modification time) are ever opened; the files are
// picked by the process's HistoryIndex.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "workspace/history_index.h"
#include "workspace/session_readers.h"

namespace tasven::workspace {

// Each candidate through its tool's reader; files that yield nothing are dropped, the rest
// keep the candidates' order. The files are read by up to `threads` threads (0: one per
// core, at most 8), each with its own parser. A candidate whose listing stamp equals the
// one of the last scan that read it is not read again (Gemini files excepted): its record
// is the one kept then. Candidates without a stamp are always read.
std::vector<SavedSession> read_candidates(const std::vector<HistoryCandidate>& candidates,
                                          const std::filesystem::path& home, unsigned threads = 0);

// Drops the records kept from earlier scans (the next scan reads every file).
void forget_read_records();

// One Gemini record per session id. Gemini CLI, when it resumes a session, first starts a
// file of its own under the same session id, which holds no messages, and then goes on in
// the session's first file. The record with the most turns stands for the session; among
// equals, the first in the list. Records of the other tools are kept as they are.
void one_card_per_gemini_session(std::vector<SavedSession>& list);

// Newest first by saved_at read as a number (an empty one last), stable, cut to 30.
void merge_by_saved_at(std::vector<SavedSession>& list);

// The whole scan for the home folder; empty without one. Never fails.
std::vector<SavedSession> scan_native_sessions(const std::optional<std::filesystem::path>& home);
std::vector<SavedSession> scan_native_sessions();

}  // namespace tasven::workspace
