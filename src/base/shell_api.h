#pragma once
// What the command layer needs of the window shell. The GTK shell implements these; tests
// use fakes. Every method may be called from any thread: the shell forwards the work to the
// main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tasven::base {

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
  virtual void close() = 0;
  // None when the query failed.
  virtual std::optional<bool> is_maximized() = 0;
  virtual std::optional<bool> is_visible() = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual std::shared_ptr<Window> window_by_label(std::string_view label) = 0;
  // Asks the event loop to end the program with `code`; false when the request could not
  // be delivered.
  virtual bool request_exit(int code) = 0;
  // The shell's clean-up before the process ends without its event loop.
  virtual void cleanup_before_exit() = 0;
  // Sends a named event with a JSON payload (already serialised) to every window and
  // in-process listener. Never blocks; a failed emission is ignored by callers.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Back-pressure for producers that can wait (terminal output): blocks while the shell's
  // event queue is full, at most `timeout_ms`; false on time-out.
  virtual bool wait_for_room(int timeout_ms) {
    (void)timeout_ms;
    return true;
  }
  // Whether events are still queued for the page or on their way to it. A producer that
  // gathers small pieces into fewer events sends at once while the page is not behind, and
  // gathers only while it is. A handle that cannot tell answers true: gather.
  virtual bool page_behind() { return true; }
  // Drops events of this name not yet handed to the page whose payload starts with
  // `payload_prefix` (output an interrupt discarded).
  virtual void discard_queued(std::string_view event, std::string_view payload_prefix) {
    (void)event;
    (void)payload_prefix;
  }
  // Opens the folder picker; `done` gets the chosen folder or nothing (cancelled).
  virtual void pick_folder(std::function<void(std::optional<std::string>)> done) = 0;

  void emit_json(std::string_view event, const nlohmann::json& payload) {
    emit(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
};

}  // namespace tasven::base
