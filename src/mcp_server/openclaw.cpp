/*
 * Merges one server entry into a JSON configuration file that belongs to another program. The file
 * is read and parsed, compared with the wanted state, changed in memory and written as the last
 * step, so a refusal on the way leaves the file on disk as it was. When the wanted state is
 * already there, nothing is written.
 */
#include "mcp_server/openclaw.h"

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "util/file_text.h"
#include "platform/paths.h"
#include "platform/atomic_file.h"
#include "util/utf8.h"

namespace tasven::mcp {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kServerKey = "tasven-cli";
constexpr const char* kTransport = "streamable-http";

// Turns the parser's exception into none. Empty text and JSON with comments count as malformed
// too.
std::optional<json> parse(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// Each level's type is checked before it is used, since get throws on a wrong type. Further
// members in the entry do not matter here, though a rewrite replaces the whole entry.
bool is_current(const json& doc, const std::string& url) {
  if (!doc.is_object()) return false;
  auto commands = doc.find("commands");
  if (commands == doc.end() || !commands->is_object()) return false;
  auto mcp_on = commands->find("mcp");
  if (mcp_on == commands->end() || !mcp_on->is_boolean() || !mcp_on->get<bool>()) return false;
  auto mcp = doc.find("mcp");
  if (mcp == doc.end() || !mcp->is_object()) return false;
  auto servers = mcp->find("servers");
  if (servers == mcp->end() || !servers->is_object()) return false;
  auto entry = servers->find(kServerKey);
  if (entry == servers->end() || !entry->is_object()) return false;
  auto u = entry->find("url");
  auto t = entry->find("transport");
  return u != entry->end() && u->is_string() && u->get<std::string>() == url && t != entry->end() &&
         t->is_string() && t->get<std::string>() == kTransport;
}

// The member `key` of `parent`, made an empty object when absent; none when it holds
// anything other than an object.
json* object_member(json& parent, const char* key) {
  // A key that is present with null is not treated as absent: it gives nullptr, and the caller
  // refuses the file. The pointer returned points into `parent`, so changes through it land in the
  // document.
  auto it = parent.find(key);
  if (it == parent.end()) return &(parent[key] = json::object());
  return it->is_object() ? &*it : nullptr;
}

}  // namespace

std::optional<fs::path> openclaw_config_path() {
  if (const char* env = std::getenv("OPENCLAW_CONFIG_PATH"); env && *env && util::is_valid_utf8(env))
    return fs::path(env);
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".openclaw" / "openclaw.json";
}

OpenClawOutcome register_openclaw_mcp_at(const fs::path& config, const std::string& url) {
  util::FileText read = util::read_file_text(config);
  json doc;
  if (read.text) {
    auto parsed = parse(*read.text);
    if (!parsed) return OpenClawOutcome::Refused;
    if (is_current(*parsed, url)) return OpenClawOutcome::Current;
    // Only a missing file starts from an empty document. After any other read error, such as
    // denied permission, a write could replace settings that were never seen.
    doc = std::move(*parsed);
  } else if (read.error == ENOENT) {
    doc = json::object();
  } else {
    return OpenClawOutcome::Refused;
  }
  // Valid JSON may still be an array or a number, which has no place for the members set below.
  if (!doc.is_object()) return OpenClawOutcome::Refused;

  json* commands = object_member(doc, "commands");
  if (!commands) return OpenClawOutcome::Refused;
  (*commands)["mcp"] = true;
  json* mcp = object_member(doc, "mcp");
  if (!mcp) return OpenClawOutcome::Refused;
  json* servers = object_member(*mcp, "servers");
  if (!servers) return OpenClawOutcome::Refused;
  (*servers)[kServerKey] = json{{"transport", kTransport}, {"url", url}};

  // A bare file name has no parent, so there is no folder to create.
  if (config.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(config.parent_path(), ec);
    if (ec) return OpenClawOutcome::Failed;
  }
  std::string text = util::pretty_json(doc);
  fs::path temp = config;
  // Replaces the last extension, so openclaw.json gives openclaw.json.tasven-tmp in the same
  // folder, which keeps the final rename within one file system.
  temp.replace_extension(".json.tasven-tmp");
  if (!platform::write_file_atomic(config, text, temp)) return OpenClawOutcome::Failed;
  return OpenClawOutcome::Written;
}

void register_openclaw_mcp(const std::string& url) {
  if (auto config = openclaw_config_path()) register_openclaw_mcp_at(*config, url);
}

}  // namespace tasven::mcp
