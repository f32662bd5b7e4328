#include "terminal/codex_hooks.h"

#include <glib.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "util/shell_words.h"
#include "util/utf8.h"

namespace tasven::terminal {

namespace {

// Where Codex says the hooks of `-c` overrides come from, in their keys.
constexpr std::string_view kSessionFlagsSource = "/<session-flags>/config.toml";

// A TOML basic string ("..."), which holds any UTF-8 text with its quotes, backslashes and
// control characters escaped; none for text that is not UTF-8.
std::optional<std::string> toml_string(std::string_view text) {
  if (!util::is_valid_utf8(text)) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::string sha256_hex(std::string_view data) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256), &g_checksum_free);
  g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(data.data()), static_cast<gssize>(data.size()));
  return g_checksum_get_string(sum.get());
}

}  // namespace

std::string codex_hook_hash(std::string_view key_label, const std::string& command, int timeout_sec) {
  // nlohmann's json sorts every object's keys by their bytes and writes compact JSON with the
  // same escapes as Codex's serializer (none for "/" or non-ASCII text).
  nlohmann::json hook = {{"async", false}, {"command", command}, {"timeout", timeout_sec}, {"type", "command"}};
  nlohmann::json identity = {{"event_name", std::string(key_label)}, {"hooks", nlohmann::json::array({hook})}};
  return "sha256:" + sha256_hex(identity.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<std::vector<std::string>> codex_hook_args(const std::vector<std::string>& forwarder) {
  const std::string command = util::shell_quoted_words(forwarder);
  const std::optional<std::string> command_toml = toml_string(command);
  if (!command_toml) return std::nullopt;
  const std::string timeout = std::to_string(kCodexHookTimeoutSec);
  std::vector<std::string> args;
  std::string state;
  for (const CodexHookEvent& event : kCodexHookEvents) {
    args.push_back("-c");
    args.push_back("hooks." + std::string(event.name) + "=[{hooks=[{type=\"command\",command=" + *command_toml +
                   ",timeout=" + timeout + "}]}]");
    // The first handler of the first group of the event.
    const std::string key = std::string(kSessionFlagsSource) + ":" + std::string(event.key_label) + ":0:0";
    state += (state.empty() ? "" : ",") + *toml_string(key) + "={trusted_hash=\"" +
             codex_hook_hash(event.key_label, command, kCodexHookTimeoutSec) + "\"}";
  }
  args.push_back("-c");
  args.push_back("hooks.state={" + state + "}");
  return args;
}

}  // namespace tasven::terminal
