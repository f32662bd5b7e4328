// Hooks through which the benchmarks push events from the backend into the page: through the
// emitter (the road every backend event takes) or as one bare script evaluation per event,
// for comparison. Reachable only when the program runs with --automation.
#include <thread>

#include "shell/gtk_shell.h"

namespace tasven::shell {

using nlohmann::json;

namespace {

// Terminal-like text: printable lines with a few escape sequences and non-ASCII letters.
std::string terminal_text(size_t size) {
  static const std::string line = "\x1b[32m-rw-r--r--\x1b[0m 1 user user  4096 Dec 14 12:00 sch\xc3\xb6ne-datei.txt\r\n";
  std::string out;
  out.reserve(size + line.size());
  while (out.size() < size) out += line;
  out.resize(size);
  // Never cut a UTF-8 sequence in half.
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

}  // namespace

void GtkShell::handle_bench_command(const std::string& key, const json& args, std::shared_ptr<PageReply> reply) {
  if (key != "plugin:bench|emit") {
    reply->reject("unknown bench command " + key);
    return;
  }
  std::string event = args.value("event", std::string("bench-event"));
  size_t size = args.value("size", size_t{4096});
  size_t count = args.value("count", size_t{1000});
  bool bare = args.value("mode", std::string("emitter")) == "bare";
  json payload = {{"id", "bench"}, {"data", terminal_text(size)}};
  std::string payload_json = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  if (bare) {
    std::string batch = "[[" + json(event).dump() + "," + payload_json + "]]";
    std::string script = "window.__tasven_deliver(" + json(batch).dump() + ")";
    for (size_t i = 0; i < count; ++i) {
      webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  } else {
    EventEmitter* emitter = emitter_.get();
    std::thread([emitter, event, payload_json, count] {
      for (size_t i = 0; i < count; ++i) {
        emitter->wait_for_room(1000);
        emitter->emit(event, payload_json);
      }
    }).detach();
  }
  reply->resolve(nullptr);
}

}  // namespace tasven::shell
