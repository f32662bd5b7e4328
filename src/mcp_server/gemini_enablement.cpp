#include "mcp_server/gemini_enablement.h"

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "util/file_text.h"
#include "util/strict_json.h"

namespace tasven::mcp {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The entries as Gemini CLI reads them: an object whose every member is an object with an
// "overrides" list of texts (other members are allowed, and kept).
Expected<json> read_entries(std::string_view text) {
  if (blank(text)) return json::object();
  auto doc = util::parse_json_strict(text);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail("it is not a JSON object");
  for (const auto& [name, entry] : doc->items()) {
    auto overrides = entry.is_object() ? entry.find("overrides") : entry.end();
    bool fits = entry.is_object() && overrides != entry.end() && overrides->is_array();
    if (fits)
      for (const auto& rule : *overrides) fits = fits && rule.is_string();
    if (!fits) return fail("the entry \"" + name + "\" is not {\"overrides\": [texts]}");
  }
  return *std::move(doc);
}

// The file's text; none when there is no file.
Expected<std::optional<std::string>> read_file(const fs::path& path) {
  util::FileText file = util::read_file_text(path);
  if (file.text) return std::optional<std::string>(std::move(*file.text));
  if (file.error == ENOENT) return std::optional<std::string>();
  return fail(platform::os_error_text(file.error));
}

}  // namespace

Expected<std::string> enablement_with_off(const std::optional<std::string>& text, std::string_view name) {
  auto entries = read_entries(text ? std::string_view(*text) : std::string_view());
  if (!entries) return fail(entries.error());
  (*entries)[std::string(name)] = json{{"overrides", json::array({std::string(kOffEverywhere)})}};
  return util::pretty_json(*entries);
}

std::optional<std::string> enablement_without(std::string_view text, const EnablementPick& drop) {
  auto entries = read_entries(text);
  if (!entries) return std::nullopt;
  bool dropped = false;
  for (auto it = entries->begin(); it != entries->end();) {
    if (drop(it.key())) {
      it = entries->erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  if (!dropped) return std::nullopt;
  return util::pretty_json(*entries);
}

Status keep_extension_off(const fs::path& extensions_dir, std::string_view name) {
  const fs::path path = extensions_dir / kEnablementFile;
  auto text = read_file(path);
  if (!text) return fail(path.string() + ": " + text.error());
  auto merged = enablement_with_off(*text, name);
  if (!merged) return fail(path.string() + ": " + merged.error());
  std::error_code ec;
  fs::create_directories(extensions_dir, ec);
  if (auto written = platform::write_file_atomic(path, *merged); !written)
    return fail(path.string() + ": " + written.error());
  return Status::success();
}

Status drop_enablement_entries(const fs::path& extensions_dir, const EnablementPick& drop) {
  const fs::path path = extensions_dir / kEnablementFile;
  auto text = read_file(path);
  if (!text) return fail(path.string() + ": " + text.error());
  if (!*text) return Status::success();
  auto rest = enablement_without(**text, drop);
  if (!rest) return Status::success();
  if (auto written = platform::write_file_atomic(path, *rest); !written)
    return fail(path.string() + ": " + written.error());
  return Status::success();
}

}  // namespace tasven::mcp
