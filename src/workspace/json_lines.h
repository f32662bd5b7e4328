#pragma once
// Reading session files: JSON Lines through one reusable buffer and parser.
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <simdjson.h>

namespace tasven::workspace {

// What the readers of one scan share, so that buffer and parser grow once.
struct ReadScratch {
  simdjson::dom::parser parser;
  std::vector<char> buffer;
  std::string whole;  // whole-file reads
};

using JsonLineFn = std::function<void(simdjson::dom::element)>;

// Longest line a reader takes, line feed not counted.
inline constexpr size_t kMaxJsonLineBytes = size_t{64} << 20;

// Calls `on_value` for every line of `fd` that is one JSON value. A line ends at a line
// feed, a carriage return before it is dropped, and a line that is not JSON is skipped.
// Reading stops at the first line that cannot be read (not valid UTF-8, or longer than
// kMaxJsonLineBytes) and at a read error; what came before stands. The file is never held whole: only the current line and one chunk.
void for_each_json_line(int fd, ReadScratch& scratch, const JsonLineFn& on_value);

// The whole file as text into `scratch.whole`; false on a read error.
bool read_whole(int fd, ReadScratch& scratch);

// A session file opened for reading: a regular file (never a FIFO or a device, which could
// block the scan), with its metadata.
std::optional<int> open_regular_file(const std::string& path, struct stat& st);

// Small accessors: the member's string, none when the value is not an object, has no
// such key or the value is not a string.
std::optional<std::string_view> string_member(simdjson::dom::element e, std::string_view key);
std::string_view string_or_empty(simdjson::dom::element e, std::string_view key);
std::optional<simdjson::dom::element> member(simdjson::dom::element e, std::string_view key);

}  // namespace tasven::workspace
