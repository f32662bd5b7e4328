#pragma once
// One session file of an agent tool -> one SavedSession. A reader yields nothing only when
// the file cannot be opened (or, for Hermes, read and parsed as a whole); bad lines only
// make the record poorer.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "workspace/json_lines.h"
#include "terminal/saved_session.h"

namespace tasven::workspace {

using terminal::SavedSession;
using terminal::to_json;

// What the listing's lstat said of a file. Any write moves ctime (which no call can set)
// and mostly the size, so an equal stamp means the file holds what it held.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  struct timespec ctime {};

  static FileStamp of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// A session file that the scan may list.
struct HistoryCandidate {
  std::string path;               // bytes as the file system has them
  struct timespec mtime {};       // from the folder listing
  std::string tool;               // claude, hermes, codex, gemini or openclaw
  std::optional<FileStamp> stamp;  // from the folder listing; none: always read
};

// Gemini project name -> project folder.
using GeminiProjectMap = std::map<std::string, std::string>;

std::optional<SavedSession> read_hermes_session(const HistoryCandidate& c, ReadScratch& scratch);
std::optional<SavedSession> read_codex_session(const HistoryCandidate& c, ReadScratch& scratch);
std::optional<SavedSession> read_gemini_session(const HistoryCandidate& c, const GeminiProjectMap& projects,
                                                ReadScratch& scratch);
// Claude Code and OpenClaw.
std::optional<SavedSession> read_generic_session(const HistoryCandidate& c, ReadScratch& scratch);

// From ~/.gemini/projects.json ({"projects": {folder: name}}); empty when it is missing or
// malformed. Members are taken in byte order of their keys, so a name given twice maps to
// the greatest folder.
GeminiProjectMap load_gemini_project_map(const std::filesystem::path& home);

}  // namespace tasven::workspace
