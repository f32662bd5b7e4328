/*
 * Turns a list of sessions into one JSON array in list order; an empty list gives [] rather than
 * null.
 */
#include "workspace/saved_session.h"

namespace tasven::history {

nlohmann::ordered_json to_json(const std::vector<SavedSession>& list) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& s : list) a.push_back(to_json(s));
  return a;
}

}  // namespace tasven::history
