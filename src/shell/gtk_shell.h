#pragma once
// Internals of the GTK shell, shared by its implementation files.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "context/app_context.h"
#include "base/app_state.h"
#include "base/command.h"
#include "server/dispatcher.h"
#include "base/runtime.h"
#include "base/shell_api.h"
#include "shell/event_emitter.h"
#include "shell/main_queue.h"
#include "shell/shell.h"

namespace tasven::shell {

// A reply slot of one script message; answered once, on the main thread.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* ctx);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  void resolve(const nlohmann::ordered_json& value);
  void reject(const std::string& text);
  // Sends an answer's text as answer_text wrote it.
  void send(const std::string& json_text);
  // The text the page's bridge reads: {"ok":true,"value":…} or {"ok":false,"error":"…"}. Any thread.
  static std::string answer_text(const base::Answer& answer);

 private:
  static std::string resolved_text(const nlohmann::ordered_json& value);
  static std::string rejected_text(const std::string& error);
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  bool sent_ = false;
};

class GtkShell;

// The window "main" as the command layer sees it; every call runs on the main thread.
class MainWindow : public base::Window {
 public:
  MainWindow(GtkShell& shell, GtkWindow* window) : shell_(shell), window_(window) {}
  std::string label() const override { return "main"; }
  void minimize() override;
  void maximize() override;
  void unmaximize() override;
  void unminimize() override;
  void show() override;
  void set_focus() override;
  void close() override;
  std::optional<bool> is_maximized() override;
  std::optional<bool> is_visible() override;

 private:
  void on_main(std::function<void(GtkWindow*)> fn);
  GtkShell& shell_;
  GtkWindow* window_;
};

class GtkShell : public base::AppHandle {
 public:
  GtkShell(const ShellOptions& options, context::AppContext context, base::Runtime& runtime,
           base::AppState& state);
  // Creates the window and the web view and loads the page. Main thread.
  bool build(std::string& error);
  void set_self(std::weak_ptr<GtkShell> self) { self_ = std::move(self); }
  int exit_code() const { return exit_code_; }

  // base::AppHandle
  std::shared_ptr<base::Window> window_by_label(std::string_view label) override;
  bool request_exit(int code) override;
  void cleanup_before_exit() override;
  void emit(std::string_view event, std::string payload_json) override;
  bool wait_for_room(int timeout_ms) override;
  bool page_behind() override;
  void discard_queued(std::string_view event, std::string_view payload_prefix) override;
  void pick_folder(std::function<void(std::optional<std::string>)> done) override;

  MainQueue& main_queue() { return main_; }
  base::Runtime& runtime() { return runtime_; }
  EventEmitter& emitter() { return *emitter_; }

 private:
  friend class MainWindow;
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  // The window's first mapping: hidden-page throttling back on; with the start-up trace, its mark and the page's
  // start-up steps.
  static gboolean on_first_map(GtkWidget* window, GdkEvent*, gpointer self);
  // Prints the page's performance marks and navigation milestones as start-up trace lines.
  void print_page_steps();
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);

  // Hands a batch of events to the page; `done` runs on the main thread once the page's handlers have settled.
  void deliver(std::string batch, std::function<void()> done);
  // Main thread, once: sends the page the before-exit event and ends the loop when the page has answered it or
  // the time is up.
  void begin_exit(int code);
  // Quits the GTK loop once, whichever of the page's answer and the time limit comes first.
  void end_main_loop();
  void handle_message(const std::string& message_json, std::shared_ptr<PageReply> reply);
  void handle_shell_command(const std::string& key, const nlohmann::json& args, std::shared_ptr<PageReply> reply);
  // Measurement hooks for the benchmarks; only with --automation.
  void handle_bench_command(const std::string& key, const nlohmann::json& args, std::shared_ptr<PageReply> reply);
  void register_schemes();
  void serve_app(WebKitURISchemeRequest* request);
  void serve_asset(WebKitURISchemeRequest* request);
  std::string page_uri() const;

  ShellOptions options_;
  context::AppContext context_;
  base::Runtime& runtime_;
  base::AppState& state_;
  base::CommandContext command_ctx_;
  MainQueue main_;
  std::weak_ptr<GtkShell> self_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::shared_ptr<MainWindow> main_window_;
  std::unique_ptr<EventEmitter> emitter_;
  int exit_code_ = 0;
  bool quitting_ = false;  // main thread
  bool crash_signals_set_ = false;  // main thread
  bool loop_ended_ = false;
  // The last mouse press in the page, for window moves started by the page's drag region.
  struct Press {
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press_;
};

}  // namespace tasven::shell
