#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tasven::base {

// One tool's launch settings in tools.json. Empty fields mean "use the built-in default".
struct ToolConfigEntry {
  std::string command;
  std::vector<std::string> extra_args;
  std::string default_cwd;
  std::string history_path;

  bool all_empty() const { return command.empty() && extra_args.empty() && default_cwd.empty() && history_path.empty(); }
  bool operator==(const ToolConfigEntry&) const = default;
};

inline nlohmann::ordered_json to_json_value(const ToolConfigEntry& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["command"] = e.command;
  j["extra_args"] = e.extra_args;
  j["default_cwd"] = e.default_cwd;
  j["history_path"] = e.history_path;
  return j;
}

}  // namespace tasven::base
