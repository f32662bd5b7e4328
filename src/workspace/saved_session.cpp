#include "workspace/saved_session.h"

namespace tasven::history {

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  if (v) return *v;
  return nullptr;
}

}  // namespace

nlohmann::ordered_json to_json(const SavedSession& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["tool"] = s.tool;
  j["cwd"] = s.cwd;
  j["session_token"] = or_null(s.session_token);
  j["saved_at"] = s.saved_at;
  j["file_path"] = or_null(s.file_path);
  j["turn_count"] = or_null(s.turn_count);
  return j;
}

nlohmann::ordered_json to_json(const std::vector<SavedSession>& list) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& s : list) a.push_back(to_json(s));
  return a;
}

}  // namespace tasven::history
