/*
 * Builds the JSON payloads of the terminal events and emits them through the app handle, dropping
 * exceptions so that a failed emission does not reach the session code. Output has its payload
 * written by hand, the other events go through a JSON object that keeps its keys in insertion
 * order.
 */
#include "terminal/events.h"

#include <nlohmann/json.hpp>

#include "util/json_text.h"

namespace tasven::terminal {

namespace {

using ojson = nlohmann::ordered_json;

void emit_object(base::AppHandle& app, std::string_view event, const ojson& payload) {
  try {
    // Invalid UTF-8, say in a folder name, is replaced here; the strict handler would throw and
    // lose the event.
    app.emit(event, payload.dump(-1, ' ', false, ojson::error_handler_t::replace));
  } catch (const std::exception&) {
    // A failed emission is ignored.
  }
}

}  // namespace

std::string output_payload(std::string_view id, std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + id.size() + 32);
  out += "{\"id\":";
  util::append_json_string(out, id);
  out += ",\"data\":";
  util::append_json_string(out, text);
  out += "}";
  return out;
}

// Finds the session's events by how their payload begins, so it relies on output_payload writing
// the id first and without blanks: for id "a" the prefix is {"id":"a", and the two must change
// together.
void discard_queued_output(base::AppHandle& app, std::string_view id) {
  std::string prefix = "{\"id\":";
  util::append_json_string(prefix, id);
  prefix += ',';
  app.discard_queued("vado-terminal-output", prefix);
}

void emit_output(base::AppHandle& app, std::string_view id, std::string_view text) {
  try {
    app.emit("vado-terminal-output", output_payload(id, text));
  } catch (const std::exception&) {
  }
}

void emit_cwd(base::AppHandle& app, std::string_view id, std::string_view cwd) {
  ojson p = ojson::object();
  p["id"] = id;
  p["cwd"] = cwd;
  emit_object(app, "vado-terminal-cwd", p);
}

void emit_session_ended(base::AppHandle& app, std::string_view id) {
  ojson p = ojson::object();
  p["id"] = id;
  p["running"] = false;
  p["exit_code"] = nullptr;
  emit_object(app, "vado-terminal-status", p);
}

void emit_exit(base::AppHandle& app, std::string_view id, int32_t exit_code) {
  ojson p = ojson::object();
  p["id"] = id;
  p["exit_code"] = exit_code;
  emit_object(app, "vado-terminal-exit", p);
}

void emit_agent_status(base::AppHandle& app, const AgentStatusEvent& e) {
  ojson p = ojson::object();
  p["id"] = e.id;
  p["status"] = e.status;
  p["silence_ms"] = e.silence_ms;
  if (e.tool) p["tool"] = *e.tool;
  else p["tool"] = nullptr;
  emit_object(app, "agent-status", p);
}

}  // namespace tasven::terminal
