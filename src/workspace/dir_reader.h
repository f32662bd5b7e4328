#pragma once
// Folder listings by descriptor: a subfolder is opened below its parent's descriptor and
// never through a link, and an entry's kind comes from the listing (one extra lstat only
// where the file system does not say).
#include <dirent.h>

#include <optional>
#include <string>
#include <string_view>

namespace tasven::workspace {

enum class EntryKind { File, Folder, Link, Other };

// `name` points into the listing and holds until the reader's next call.
struct ListedEntry {
  std::string_view name;
  EntryKind kind;
};

class DirReader {
 public:
  DirReader() = default;
  ~DirReader();
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  // Opens a folder by path, following links. False with error() set on failure.
  bool open(const std::string& path);
  // Opens the subfolder `name` of `parent`; a link there is refused (ELOOP or ENOTDIR).
  bool open_below(const DirReader& parent, std::string_view name);
  // Takes over a folder descriptor (closed with the reader, also on failure).
  bool adopt(int fd);

  // The next entry, without "." and "..". Entries that vanish before their kind is known
  // are skipped.
  std::optional<ListedEntry> next();

  int fd() const;
  int error() const { return error_; }

 private:
  DIR* dir_ = nullptr;
  int error_ = 0;
};

// "." and "..".
inline bool is_dot_name(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

}  // namespace tasven::workspace
