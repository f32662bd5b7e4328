#pragma once
// A resumable agent session as the history list sees it: the record of the resume command's
// sessions.json, listed as a JSON array.
#include <vector>

#include <nlohmann/json.hpp>

#include "terminal/saved_session.h"

namespace tasven::history {

using terminal::SavedSession;
using terminal::to_json;

// All eight keys of every record in declaration order; an absent value is null.
nlohmann::ordered_json to_json(const std::vector<SavedSession>& list);

}  // namespace tasven::history
