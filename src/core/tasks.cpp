#include "core/tasks.h"

#include <cerrno>
#include <string_view>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/file_io.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/atomic_file.h"
#include "util/file_text.h"
#include "util/utf8.h"

namespace tasven::core {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// "line L, column C" of byte `offset`, counted as the parser counts: lines from 1, columns
// from 1 in bytes.
std::string position_of(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Accepts every value; keeps the parser's message for the first error.
struct JsonChecker {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }
  std::string error;
};

// Empty when `data` is one JSON value, else the parser's description of the first error.
// Two things the parser lets through are refused first, since the page's JSON.parse would
// then fail on every later load: a byte-order mark, which the parser skips, and a NUL byte,
// which it takes for the end of the text ("[]\0junk" would pass).
std::string json_error(std::string_view data) {
  if (data.substr(0, 3) == "\xEF\xBB\xBF") return "parse error at line 1, column 1: a byte-order mark is not JSON";
  if (size_t nul = data.find('\0'); nul != std::string_view::npos)
    return "parse error at " + position_of(data, nul) + ": a NUL character is not JSON";
  // Checked without building the value: the list is stored as text anyway.
  JsonChecker checker;
  if (json::sax_parse(data.begin(), data.end(), &checker, json::input_format_t::json, /*strict=*/true,
                      /*ignore_comments=*/false))
    return {};
  // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag.
  std::string_view what = checker.error;
  if (size_t tag_end = what.find("] "); what.starts_with("[json.exception.") && tag_end != std::string_view::npos)
    what.remove_prefix(tag_end + 2);
  return std::string(what);
}

}  // namespace

fs::path tasks_file_path(const std::optional<fs::path>& home) {
  fs::path dir = (home ? *home : fs::path(".")) / ".tasven-cli";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir / "tasks.json";
}

fs::path tasks_file_path() { return tasks_file_path(platform::home_dir()); }

Expected<std::string> load_tasks(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // Only a list that is really not there reads as empty. Any other failure is reported:
    // an empty board shown in its place would be saved over the real list.
    if (errno == ENOENT) return std::string("[]");
    return fail("Failed to read tasks: " + platform::last_os_error());
  }
  util::FileText read = util::read_file_text(file);
  if (!read.text) return fail("Failed to read tasks: " + platform::os_error_text(read.error));
  if (!util::is_valid_utf8(*read.text)) return fail("Failed to read tasks: stream did not contain valid UTF-8");
  return std::move(*read.text);
}

Status save_tasks(const fs::path& file, const std::string& data, base::AppHandle& app) {
  if (std::string error = json_error(data); !error.empty())
    return fail("Invalid task data (not valid JSON): " + error);
  if (auto written = platform::write_file_atomic(file, data); !written)
    return fail("Failed to save tasks: " + written.error());
  app.emit_json("tasks-changed", json(data));
  return Status::success();
}

}  // namespace tasven::core
