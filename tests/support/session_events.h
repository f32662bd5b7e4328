#pragma once
// A terminal session's events as a FakeApp recorded them, read as the page would.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_shell.h"

namespace tasven::test {

// (event, payload) of every event whose payload names session `id`, in emission order.
std::vector<std::pair<std::string, nlohmann::json>> session_events(const FakeApp& app, const std::string& id);
// The session's output events' text, joined.
std::string session_output(const FakeApp& app, const std::string& id);
std::optional<nlohmann::json> first_session_event(const FakeApp& app, const std::string& id, const std::string& event);

}  // namespace tasven::test
