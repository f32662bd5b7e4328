#include "shell/gtk_shell.h"

#include "context/acl.h"
#include "core/page_json.h"
#include "mcp_server/mcp.h"
#include "pane_wiring/pane_wiring.h"
#include "platform/crash_signals.h"
#include "platform/log.h"
#include "platform/pty.h"
#include "platform/spawn.h"
#include "platform/graphics_env.h"
#include "platform/startup_trace.h"
#include "shell/caret_blink.h"
#include "shell/page_script.h"
#include "util/utf8.h"

namespace tasven::shell {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kHandlerName = "tasven";
constexpr int kResizeBorder = 6;
// The event the page gets when the program is about to end, and how long its handlers may take to write what
// they hold.
constexpr std::string_view kBeforeExitEvent = "app-before-exit";
constexpr guint kExitFlushMs = 1000;
// What a call the page made before the program began to end gets in place of its answer.
constexpr std::string_view kEndingText = "the program is ending";

std::string dump(const ordered_json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string data_subdir(const char* base) { return std::string(base) + "/tasven-cli"; }

// WebKit's web process keeps what it frees (its allocators' free pages, caches, garbage not yet collected) until its
// memory pressure handler acts, and by default that is only past a large share of the machine's memory: a window
// used for hours, tabs opened and closed, folders listed and output shown, would grow and give nothing back. A limit
// of its own makes the handler act early (WebKit's handler gives back from a third of the limit and harder from a
// half); the process is never killed for its size.
constexpr guint kWebProcessMemoryLimitMb = 600;

// "HiddenPageDOMTimerThrottling" of WebKit's features, on or off.
void set_hidden_page_throttling(WebKitSettings* settings, bool on) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    std::string_view id = webkit_feature_get_identifier(f);
    if (id == "HiddenPageDOMTimerThrottling") webkit_settings_set_feature_enabled(settings, f, on);
  }
  webkit_feature_list_unref(all);
}

}  // namespace

// ---- PageReply ----

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
    : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}

PageReply::~PageReply() {
  if (!sent_) reject("the command ended without an answer");
  webkit_script_message_reply_unref(reply_);
  g_object_unref(ctx_);
}

std::string PageReply::resolved_text(const ordered_json& value) {
  // Written around the value instead of copying it into a wrapper object: a game bundle's
  // bytes go out without a JSON node per byte.
  return "{\"ok\":true,\"value\":" + core::page_json_text(value) + "}";
}

std::string PageReply::rejected_text(const std::string& error) {
  ordered_json r = ordered_json::object();
  r["ok"] = false;
  r["error"] = error;
  return dump(r);
}

std::string PageReply::answer_text(const base::Answer& answer) {
  return answer.is_error ? rejected_text(answer.error) : resolved_text(answer.value);
}

void PageReply::resolve(const ordered_json& value) { send(resolved_text(value)); }

void PageReply::reject(const std::string& text) { send(rejected_text(text)); }

void PageReply::send(const std::string& json_text) {
  if (sent_) return;
  sent_ = true;
  JSCValue* v = jsc_value_new_string(ctx_, json_text.c_str());
  webkit_script_message_reply_return_value(reply_, v);
  g_object_unref(v);
}

// ---- MainWindow ----

void MainWindow::on_main(std::function<void(GtkWindow*)> fn) {
  GtkWindow* w = window_;
  shell_.main_.run_sync([fn = std::move(fn), w] { fn(w); });
}

void MainWindow::minimize() { on_main([](GtkWindow* w) { gtk_window_iconify(w); }); }
void MainWindow::maximize() { on_main([](GtkWindow* w) { gtk_window_maximize(w); }); }
void MainWindow::unmaximize() { on_main([](GtkWindow* w) { gtk_window_unmaximize(w); }); }
void MainWindow::unminimize() { on_main([](GtkWindow* w) { gtk_window_deiconify(w); }); }
void MainWindow::show() { on_main([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); }); }
void MainWindow::set_focus() { on_main([](GtkWindow* w) { gtk_window_present(w); }); }
void MainWindow::close() { on_main([](GtkWindow* w) { gtk_window_close(w); }); }

std::optional<bool> MainWindow::is_maximized() {
  auto result = std::make_shared<std::optional<bool>>();
  GtkWindow* w = window_;
  if (!shell_.main_.run_sync([w, result] { *result = gtk_window_is_maximized(w) != FALSE; })) return std::nullopt;
  return *result;
}

std::optional<bool> MainWindow::is_visible() {
  auto result = std::make_shared<std::optional<bool>>();
  GtkWindow* w = window_;
  if (!shell_.main_.run_sync([w, result] { *result = gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; }))
    return std::nullopt;
  return *result;
}

// ---- GtkShell ----

GtkShell::GtkShell(const ShellOptions& options, context::AppContext context, base::Runtime& runtime,
                   base::AppState& state)
    : options_(options), context_(std::move(context)), runtime_(runtime), state_(state), command_ctx_{runtime} {}

bool GtkShell::build(std::string& error) {
  const context::WindowConfig* found = context_.window("main");
  if (!found) {
    error = "the application context has no window \"main\"";
    return false;
  }
  const auto& wc = *found;

  std::string data_dir = data_subdir(g_get_user_data_dir());
  std::string cache_dir = data_subdir(g_get_user_cache_dir());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                 "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  if (!web_context_) {
    error = "cannot create the web context";
    return false;
  }
  register_schemes();
  if (platform::startup_trace_enabled()) {
    g_signal_connect(web_context_, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext*, gpointer) { platform::startup_mark("web process starting"); }),
                     nullptr);
  }
  platform::startup_mark("web context ready");
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (std::string graphics = platform::software_graphics_script(options_.software_graphics); !graphics.empty()) {
    script = webkit_user_script_new(graphics.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The window stays unmapped until the page has drawn its first screen, and WebKit slows the timers of a page
  // nobody sees to one run a second: the page's start would wait on them. Back on once the window is shown.
  set_hidden_page_throttling(settings, false);

  steady_caret();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  platform::startup_mark("web view created");
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  // The page first, the window after: the web process starts while the window is being set up.
  std::string start = std::string(context::kAppOrigin) + "/" + wc.page;
  webkit_web_view_load_uri(view_, start.c_str());
  platform::startup_mark("page requested");

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, wc.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(wc.width), static_cast<int>(wc.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(wc.min_width);
  hints.min_height = static_cast<int>(wc.min_height);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window_, wc.decorations ? TRUE : FALSE);
  if (wc.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (wc.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }
  // The icon installed with the desktop entry, at every size the theme has; the compiled-in 32 x 32
  // icon where it is not installed.
  const std::string& icon_name = context_.package.package_name;
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon_name.c_str())) {
    gtk_window_set_icon_name(window_, icon_name.c_str());
  } else {
    const auto& icon = context_.default_window_icon;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }
  // Closing the window by other means (the window manager) ends the program like the page's
  // close button does.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->request_exit(0);
                     return TRUE;
                   }),
                   this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_realize(GTK_WIDGET(window_));
  platform::startup_mark("window realized");
  g_signal_connect(window_, "map-event", G_CALLBACK(on_first_map), this);
  main_window_ = std::make_shared<MainWindow>(*this, window_);

  emitter_ = std::make_unique<EventEmitter>(
      main_, [this](std::string batch, std::function<void()> done) { deliver(std::move(batch), std::move(done)); });
  return true;
}

// The batch goes in as an argument, not as script text, and the call ends when the promise the page's deliver
// function returns settles: that is how the page holds output back.
void GtkShell::deliver(std::string batch, std::function<void()> done) {
  auto* cb = new std::function<void()>(std::move(done));
  if (!util::is_valid_utf8(batch)) batch = util::decode_utf8_lossy(batch);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_string(batch.c_str()));
  // The call only borrows its arguments: the floating reference the builder returns is ours to sink and drop, or
  // every batch of output stays in memory for good.
  GVariant* args = g_variant_ref_sink(g_variant_builder_end(&builder));
  static constexpr std::string_view kBody = "return window.__tasven_deliver(batch);";
  webkit_web_view_call_async_javascript_function(
      view_, kBody.data(), static_cast<gssize>(kBody.size()), args, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* done = static_cast<std::function<void()>*>(data);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
        if (v) g_object_unref(v);
        if (err) g_error_free(err);
        (*done)();
        delete done;
      },
      cb);
  g_variant_unref(args);
}

std::string GtkShell::page_uri() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

std::shared_ptr<base::Window> GtkShell::window_by_label(std::string_view label) {
  if (label == "main") return main_window_;
  return nullptr;
}

bool GtkShell::request_exit(int code) {
  main_.post_ahead([this, code] { begin_exit(code); });
  return true;
}

void GtkShell::begin_exit(int code) {
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = code;
  // Agents waiting on a tool call learn now that it will not be finished, rather than wait out
  // their own time limits after the program is gone; calls made from now on are told at once.
  mcp::begin_mcp_ending(state_);
  // The page holds some changes back for a moment (the task board joins quick edits into one write): it is told
  // the program is ending and the loop runs until its handlers have written them, or the time is up. A page that
  // does not answer, or has no handler, does not keep the program.
  g_timeout_add_full(
      G_PRIORITY_HIGH, kExitFlushMs,
      +[](gpointer self) -> gboolean {
        static_cast<GtkShell*>(self)->end_main_loop();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  if (!view_) {
    end_main_loop();
    return;
  }
  emitter_->send_now(kBeforeExitEvent, "null", [this] { end_main_loop(); });
}

void GtkShell::end_main_loop() {
  if (loop_ended_) return;
  loop_ended_ = true;
  gtk_main_quit();
}

void GtkShell::cleanup_before_exit() {
  // First, so that the callers hear that the program is ending rather than of panes closed by
  // the sessions' end below; their answers leave before the process does.
  mcp::end_mcp_calls(state_);
  // Helpers whose answers nobody will read now (screen readers) stop taking processor time at once.
  platform::end_runs_in_flight();
  // A pane's extension and files are for its own process only, which is ended next. Once they
  // are gone, the sessions' ends leave the pane servers and the manifest as they are: the
  // mcp-status report then lists this instance's servers and says that it has ended.
  mcp::remove_run_pane_files(state_);
  // Nothing started in a terminal session outlives the program, however it is ended.
  platform::end_all_sessions();
  fflush(stdout);
  fflush(stderr);
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
  if (emitter_) emitter_->emit(event, std::move(payload_json));
}

bool GtkShell::wait_for_room(int timeout_ms) { return emitter_ ? emitter_->wait_for_room(timeout_ms) : true; }

bool GtkShell::page_behind() { return emitter_ ? emitter_->behind() : true; }

void GtkShell::discard_queued(std::string_view event, std::string_view payload_prefix) {
  if (emitter_) emitter_->discard(event, payload_prefix);
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // JavaScriptCore sets up its handlers of SIGSEGV and SIGBUS once, with its first context in
  // this process, which is the one the page's first message is read in: ours go in front of
  // them now (platform/crash_signals.h). Before, these signals have their default action.
  if (!self->crash_signals_set_) {
    self->crash_signals_set_ = true;
    if (auto set = platform::end_on_sent_crash_signals(); !set) platform::log_line("[shell] ", set.error());
  }
  auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  char* text = jsc_value_to_json(value, 0);
  std::string message = text ? text : "";
  g_free(text);
  self->handle_message(message, page_reply);
  return TRUE;
}

void GtkShell::handle_message(const std::string& message_json, std::shared_ptr<PageReply> reply) {
  json message = core::parse_page_json(message_json);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply->reject("malformed command message");
    return;
  }
  std::string cmd = message["cmd"].get<std::string>();
  std::string uri = page_uri();
  bool local = context::is_app_origin_uri(uri);

  if (options_.automation && cmd.starts_with("plugin:bench|")) {
    handle_bench_command(cmd, message.contains("args") ? message["args"] : json::object(), std::move(reply));
    return;
  }
  if (cmd.starts_with("plugin:")) {
    if (!context::acl_allows(cmd, "main", local)) {
      reply->reject(context::acl_rejection_text(cmd));
      return;
    }
    json args = message.contains("args") ? message["args"] : json::object();
    handle_shell_command(cmd, args, std::move(reply));
    return;
  }

  if (!context::program_command_allowed("main", uri)) {
    reply->reject("Command " + cmd + " not allowed from this page");
    return;
  }
  base::CommandCall call;
  call.name = cmd;
  if (message.contains("raw") && message["raw"].is_binary()) {
    call.payload = base::RawBytes{std::move(message["raw"].get_binary())};
  } else if (message.contains("raw") && message["raw"].is_array()) {
    base::RawBytes raw;
    for (const auto& b : message["raw"]) raw.bytes.push_back(b.is_number_unsigned() ? b.get<uint8_t>() : 0);
    call.payload = std::move(raw);
  } else {
    call.payload = message.contains("args") ? std::move(message["args"]) : json::object();
  }
  call.window = main_window_;
  call.app = self_.lock();
  call.state = &state_;
  // The reply goes to the main thread with the answer and no handle stays behind: the
  // responder ends on the thread that answered, and were the last handle released there, it would
  // take WebKit's reply and JavaScript context down off the main thread, which WebKit does not allow.
  // The answer's text is written on the thread that answered; the main thread only hands it over. Once the program
  // has begun to end, what the page asked before is not answered: the page is closing, and handing it a large answer
  // (a listing of a huge folder) holds the main thread, so a queue of them would hold the end. What the page asks
  // after, its last writes, is answered.
  const bool asked_before_exit = !quitting_;
  call.responder = std::make_shared<base::Responder>([this, reply, asked_before_exit](const base::Answer& a) mutable {
    auto text = std::make_shared<std::string>(PageReply::answer_text(a));
    main_.post([this, reply = std::move(reply), text, asked_before_exit] {
      if (asked_before_exit && quitting_)
        reply->reject(std::string(kEndingText));
      else
        reply->send(*text);
    });
  });
  std::string name = call.name;
  if (!server::dispatch_command(std::move(call), command_ctx_)) {
    // The responder went with the call; this answer goes first.
    reply->reject(server::command_not_found_text(name));
  }
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri && context::is_app_origin_uri(uri)) return FALSE;  // default: use
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  // A new document starts without listeners.
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (event == WEBKIT_LOAD_STARTED && self->emitter_) self->emitter_->reset();
  if (platform::startup_trace_enabled()) {
    static constexpr const char* kNames[] = {"load started", "load redirected", "load committed", "load finished"};
    if (event >= WEBKIT_LOAD_STARTED && event <= WEBKIT_LOAD_FINISHED) platform::startup_mark(kNames[event]);
  }
}

gboolean GtkShell::on_first_map(GtkWidget* window, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(&on_first_map), self_ptr);
  set_hidden_page_throttling(webkit_web_view_get_settings(self->view_), true);
  platform::startup_mark("window mapped");
  if (!platform::startup_trace_enabled()) return FALSE;
  // A second later, so that the page's steps after the window's reveal are there too.
  g_timeout_add(
      1000,
      +[](gpointer self) -> gboolean {
        static_cast<GtkShell*>(self)->print_page_steps();
        return G_SOURCE_REMOVE;
      },
      self_ptr);
  return FALSE;
}

void GtkShell::print_page_steps() {
  // The page's own steps (its performance marks, the navigation's milestones), on the wall clock of its time
  // origin, then moved onto this trace's clock.
  static constexpr std::string_view kScript = R"js(
    (() => {
      const rows = [];
      const nav = performance.getEntriesByType("navigation")[0];
      if (nav) for (const key of ["responseEnd", "domInteractive", "domContentLoadedEventEnd", "loadEventEnd"])
        if (nav[key] > 0) rows.push([nav[key], "page " + key]);
      for (const m of performance.getEntriesByType("mark")) rows.push([m.startTime, "page " + m.name]);
      return JSON.stringify({ origin: performance.timeOrigin, rows });
    })())js";
  webkit_web_view_evaluate_javascript(
      view_, kScript.data(), static_cast<gssize>(kScript.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!v) return;
        char* text = jsc_value_to_string(v);
        json page = json::parse(text ? text : "", nullptr, false);
        g_free(text);
        g_object_unref(v);
        if (!page.is_object() || !page["origin"].is_number() || !page["rows"].is_array()) return;
        double origin = platform::monotonic_from_wall_ms(page["origin"].get<double>());
        for (const auto& row : page["rows"]) {
          if (row.size() == 2 && row[0].is_number() && row[1].is_string())
            platform::startup_mark_at(origin + row[0].get<double>(), row[1].get<std::string>());
        }
      },
      nullptr);
}

namespace {

std::optional<GdkWindowEdge> edge_at(GtkWidget* widget, double x, double y) {
  int w = gtk_widget_get_allocated_width(widget);
  int h = gtk_widget_get_allocated_height(widget);
  bool left = x < kResizeBorder, right = x >= w - kResizeBorder;
  bool top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    default: return "e-resize";
  }
}

}  // namespace

gboolean GtkShell::on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  self->last_press_ = {event->button, event->x_root, event->y_root, event->time};
  // The window has no frame: presses on its outer edge resize it.
  if (event->type == GDK_BUTTON_PRESS && event->button == 1 && !gtk_window_is_maximized(self->window_)) {
    if (auto edge = edge_at(widget, event->x, event->y)) {
      gtk_window_begin_resize_drag(self->window_, *edge, 1, static_cast<int>(event->x_root),
                                   static_cast<int>(event->y_root), event->time);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean GtkShell::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(self->window_));
  if (!gdk) return FALSE;
  auto edge = gtk_window_is_maximized(self->window_) ? std::nullopt : edge_at(widget, event->x, event->y);
  if (!edge) {
    gdk_window_set_cursor(gdk, nullptr);
    return FALSE;
  }
  GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name(*edge));
  gdk_window_set_cursor(gdk, c);
  if (c) g_object_unref(c);
  return TRUE;
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tasven-cli");
  webkit_application_info_set_version(info, 1, 8, 8);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkShell*>(self)->view_;
}

void GtkShell::on_view_close(WebKitWebView*, gpointer self) { static_cast<GtkShell*>(self)->request_exit(0); }

}  // namespace tasven::shell
