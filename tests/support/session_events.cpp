#include "support/session_events.h"

namespace tasven::test {

using nlohmann::json;

std::vector<std::pair<std::string, json>> session_events(const FakeApp& app, const std::string& id) {
  std::vector<std::pair<std::string, json>> out;
  for (const auto& e : app.emitted()) {
    json p = json::parse(e.payload_json);
    if (p.value("id", "") == id) out.emplace_back(e.event, std::move(p));
  }
  return out;
}

std::string session_output(const FakeApp& app, const std::string& id) {
  std::string text;
  for (const auto& e : app.emitted()) {
    if (e.event != "vado-terminal-output") continue;
    json p = json::parse(e.payload_json);
    if (p.value("id", "") == id) text += p["data"].get<std::string>();
  }
  return text;
}

std::optional<json> first_session_event(const FakeApp& app, const std::string& id, const std::string& event) {
  // Only the named events are parsed: a wait polls this beside megabytes of output events,
  // and parsing them all on every look took seconds under the sanitizers.
  for (const auto& e : app.emitted()) {
    if (e.event != event) continue;
    json p = json::parse(e.payload_json);
    if (p.value("id", "") == id) return p;
  }
  return std::nullopt;
}

}  // namespace tasven::test
