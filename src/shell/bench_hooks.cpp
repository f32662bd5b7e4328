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

// Bounds that keep the text and the queue of events within memory.
constexpr size_t kMaxSize = 16u << 20;
constexpr size_t kMaxCount = 1'000'000;

// Leaves `into` alone when the key is absent; false when it is there but not a string.
bool text_argument(const json& args, const char* key, std::string& into) {
  auto it = args.find(key);
  if (it == args.end()) return true;
  if (!it->is_string()) return false;
  into = it->get<std::string>();
  return true;
}

// Leaves `into` alone when the key is absent; false unless it is a whole number 0..max.
bool count_argument(const json& args, const char* key, size_t& into, size_t max) {
  auto it = args.find(key);
  if (it == args.end()) return true;
  if (!it->is_number_unsigned() || it->get<uint64_t>() > max) return false;
  into = static_cast<size_t>(it->get<uint64_t>());
  return true;
}

}  // namespace

void GtkShell::handle_bench_command(const std::string& key, const json& args, std::shared_ptr<PageReply> reply) {
  if (key != "plugin:bench|emit") {
    reply->reject("unknown bench command " + key);
    return;
  }
  // Arguments of a wrong type or out of range are answered, not thrown: an exception here
  // would end the program.
  std::string event = "bench-event", mode = "emitter";
  size_t size = 4096, count = 1000;
  if (!args.is_object() || !text_argument(args, "event", event) || !text_argument(args, "mode", mode) ||
      !count_argument(args, "size", size, kMaxSize) || !count_argument(args, "count", count, kMaxCount)) {
    reply->reject("bench arguments: event and mode are strings, size is a whole number up to " +
                  std::to_string(kMaxSize) + ", count one up to " + std::to_string(kMaxCount));
    return;
  }
  bool bare = mode == "bare";
  json payload = {{"id", "bench"}, {"data", terminal_text(size)}};
  std::string payload_json = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  if (bare) {
    std::string batch = EventEmitter::batch_text(event, payload_json);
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
