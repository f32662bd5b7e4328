// tools.json, which the user (or another program) may edit by hand. What the streaming
// reader accepts must agree with the JSON value the library reads from the same text, and
// what the program writes back must read as the same map.
#include <nlohmann/json.hpp>

#include "base/tool_config_store.h"
#include "support/check.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using nlohmann::json;
  using tasven::fuzz::shown;
  namespace s = tasven::base;
  const std::string_view text = tasven::fuzz::as_text(data, size);

  auto map = s::parse_tool_configs(text);
  if (!map) return 0;

  const json dom = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(dom.is_object(), "accepted a text that is no JSON object: " + shown(text));
  FUZZ_CHECK(dom.size() == map->size(), "tool count differs for " + shown(text));
  for (const auto& item : dom.items()) {
    const std::string& tool = item.key();
    const json& value = item.value();
    auto it = map->find(tool);
    FUZZ_CHECK(it != map->end() && value.is_object(), "tool " + shown(tool) + " of " + shown(text));
    const s::ToolConfigEntry& e = it->second;
    auto text_field = [&](const char* name) { return value.contains(name) ? value[name].get<std::string>() : ""; };
    FUZZ_CHECK(e.command == text_field("command") && e.default_cwd == text_field("default_cwd") &&
                   e.history_path == text_field("history_path") &&
                   e.extra_args == value.value("extra_args", std::vector<std::string>{}),
               "entry of " + shown(tool) + " differs from the JSON value in " + shown(text));
    for (const auto& a : e.extra_args) FUZZ_CHECK(tasven::util::is_valid_utf8(a), "argument not UTF-8");
  }

  auto again = s::parse_tool_configs(s::serialize_tool_configs(*map));
  FUZZ_CHECK(again && *again == *map, "what the program writes does not read back: " + shown(text));
  return 0;
}
