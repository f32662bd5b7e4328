#include "base/tool_config_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/atomic_file.h"

namespace tasven::base {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::last_os_error;
using platform::os_error_text;

namespace {

// ---- Reading ---------------------------------------------------------------------------

// The whole file, or none when it is missing or cannot be read to the end.
std::optional<std::string> read_whole_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);  // a directory ends up here (EISDIR)
      return std::nullopt;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Reads the file's object straight into the map, refusing anything the format does not
// allow. The library's own DOM would keep only one of two equal keys without a word, and a
// repeated field must make the whole file unreadable, so the events are checked here.
// Members of an entry other than the four fields are skipped whatever they hold, and are not
// checked for repeats: they are not part of the entry.
class ToolFileReader {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit ToolFileReader(ToolConfigMap& out) : out_(out) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool) { return scalar(nullptr); }
  bool number_integer(number_integer_t) { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) { return scalar(nullptr); }
  bool number_float(number_float_t, const string_t&) { return scalar(nullptr); }
  bool binary(binary_t&) { return scalar(nullptr); }
  bool string(string_t& v) { return scalar(&v); }

  bool start_object(std::size_t) {
    if (skipping_ > 0) return ++skipping_, true;
    switch (level_) {
      case Level::Top:
        level_ = Level::Tools;
        return true;
      case Level::Tools:
        level_ = Level::Entry;
        entry_ = {};
        seen_.fill(false);
        return true;
      case Level::Entry:
        return start_skipping();
      case Level::Args:
        return false;
    }
    return false;
  }

  bool start_array(std::size_t) {
    if (skipping_ > 0) return ++skipping_, true;
    if (level_ != Level::Entry) return false;  // the outer value or an entry as an array
    if (field_ == Field::ExtraArgs) {
      level_ = Level::Args;
      return true;
    }
    return start_skipping();
  }

  bool end_object() {
    if (skipping_ > 0) return --skipping_, true;
    if (level_ == Level::Entry) {
      // A tool key given twice keeps its later entry.
      out_.insert_or_assign(tool_, std::move(entry_));
      level_ = Level::Tools;
    } else {
      level_ = Level::Top;
    }
    return true;
  }

  bool end_array() {
    if (skipping_ > 0) return --skipping_, true;
    level_ = Level::Entry;
    return true;
  }

  bool key(string_t& k) {
    if (skipping_ > 0) return true;
    if (level_ == Level::Tools) {
      tool_ = std::move(k);
      return true;
    }
    field_ = field_named(k);
    if (field_ == Field::Other) return true;
    bool& seen = seen_[static_cast<size_t>(field_)];
    if (seen) return false;
    seen = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Level { Top, Tools, Entry, Args };
  enum class Field { Command, ExtraArgs, DefaultCwd, HistoryPath, Other };

  static Field field_named(std::string_view k) {
    if (k == "command") return Field::Command;
    if (k == "extra_args") return Field::ExtraArgs;
    if (k == "default_cwd") return Field::DefaultCwd;
    if (k == "history_path") return Field::HistoryPath;
    return Field::Other;
  }

  // `text` is null for every value that is not a string.
  bool scalar(string_t* text) {
    if (skipping_ > 0) return true;
    switch (level_) {
      case Level::Top:    // the outer value is not an object
      case Level::Tools:  // an entry is not an object
        return false;
      case Level::Args:
        if (!text) return false;
        entry_.extra_args.push_back(std::move(*text));
        return true;
      case Level::Entry:
        break;
    }
    if (field_ == Field::Other) return true;
    if (!text || field_ == Field::ExtraArgs) return false;  // null counts as a wrong type too
    std::string& slot = field_ == Field::Command      ? entry_.command
                        : field_ == Field::DefaultCwd ? entry_.default_cwd
                                                      : entry_.history_path;
    slot = std::move(*text);
    return true;
  }

  bool start_skipping() {
    if (field_ != Field::Other) return false;  // a container where a string belongs
    skipping_ = 1;
    return true;
  }

  ToolConfigMap& out_;
  Level level_ = Level::Top;
  Field field_ = Field::Other;
  size_t skipping_ = 0;  // open containers inside an ignored member
  std::string tool_;
  ToolConfigEntry entry_;
  std::array<bool, 4> seen_{};
};

}  // namespace

// The reader takes only space, tab, LF and CR as white space and refuses anything after the
// outer value. It also checks the UTF-8 of every string and refuses any other non-ASCII byte,
// so a text it accepts is valid UTF-8 throughout. Two things it would let through are refused
// here first: a byte-order mark at the very start, which it skips on its own, and a NUL byte,
// where it stops reading as if the text ended (no valid JSON text holds one).
std::optional<ToolConfigMap> parse_tool_configs(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  ToolConfigMap map;
  ToolFileReader reader(map);
  if (!json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, /*strict=*/true,
                       /*ignore_comments=*/false)) {
    return std::nullopt;
  }
  return map;
}

std::optional<fs::path> tool_config_path() {
  auto dir = platform::program_dir();
  if (!dir) return std::nullopt;
  return *dir / "tools.json";
}

ToolConfigMap load_tool_configs(const std::optional<fs::path>& file) {
  if (!file) return {};
  auto text = read_whole_file(*file);
  if (!text) return {};
  auto map = parse_tool_configs(*text);
  return map ? std::move(*map) : ToolConfigMap{};
}

ToolConfigMap load_tool_configs() { return load_tool_configs(tool_config_path()); }

ToolConfigEntry get_tool_entry(const std::string& tool) {
  ToolConfigMap map = load_tool_configs();
  auto it = map.find(tool);
  return it == map.end() ? ToolConfigEntry{} : std::move(it->second);
}

fs::path expand_home(const std::string& text, const std::optional<fs::path>& home) {
  if (!home) return fs::path(text);
  if (text == "~") return *home;
  // Both separators, so that a setting written on Windows still points into the home folder.
  if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) return *home / text.substr(2);
  return fs::path(text);
}

fs::path expand_home(const std::string& text) { return expand_home(text, platform::home_dir()); }

fs::path tool_history_path(const std::string& tool, const fs::path& default_folder) {
  ToolConfigEntry entry = get_tool_entry(tool);
  if (entry.history_path.empty()) return default_folder;
  return expand_home(entry.history_path);
}

Status set_tool_config(const std::optional<fs::path>& file, const std::string& tool, const ToolConfigEntry& entry) {
  ToolConfigMap map = load_tool_configs(file);
  if (entry.all_empty())
    map.erase(tool);
  else
    map.insert_or_assign(tool, entry);
  if (!file) return fail("no home dir");

  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  return platform::write_file_atomic(*file, serialize_tool_configs(map), {}, platform::TempOnFailure::Keep);
}

Status set_tool_config(const std::string& tool, const ToolConfigEntry& entry) {
  return set_tool_config(tool_config_path(), tool, entry);
}

nlohmann::ordered_json tool_configs_to_json(const ToolConfigMap& map) {
  std::vector<const ToolConfigMap::value_type*> items;
  items.reserve(map.size());
  for (const auto& item : map) items.push_back(&item);
  std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->first < b->first; });
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto* item : items) j[item->first] = to_json_value(item->second);
  return j;
}

std::string serialize_tool_configs(const ToolConfigMap& map) {
  // Invalid UTF-8 from a caller becomes U+FFFD instead of an exception halfway through a save.
  return tool_configs_to_json(map).dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace tasven::base
