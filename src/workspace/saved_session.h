#pragma once
// A resumable agent session as the history list and the resume command see it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tasven::history {

struct SavedSession {
  std::string id;  // tool + "_native_" + the tool's own session id
  std::string name;
  std::string tool;
  std::string cwd;  // empty when unknown
  std::optional<std::string> session_token;
  // Milliseconds since the Unix epoch as decimal text; empty when unknown.
  std::string saved_at;
  std::optional<std::string> file_path;
  std::optional<uint32_t> turn_count;

  bool operator==(const SavedSession&) const = default;
};

// All eight keys in declaration order; an absent value is null.
nlohmann::ordered_json to_json(const SavedSession& s);
nlohmann::ordered_json to_json(const std::vector<SavedSession>& list);

}  // namespace tasven::history
