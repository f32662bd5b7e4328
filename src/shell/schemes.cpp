// The page's two URL schemes as WebKit sees them: each request is read here (its path and
// Range header), answered by server::answer_scheme_request on the threads of its kind, and
// finished on the main thread.
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <memory>

#include "context/asset_table.h"
#include "platform/startup_trace.h"
#include "server/scheme_answers.h"
#include "shell/gtk_shell.h"

namespace tasven::shell {

namespace {

using server::SchemeReply;

void finish(WebKitURISchemeRequest* request, SchemeReply r) {
  if (!r.error.empty()) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, r.error.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* stream;
  gint64 length;
  if (r.fd >= 0) {
    stream = g_unix_input_stream_new(r.fd, TRUE);
    length = static_cast<gint64>(r.length);
  } else {
    auto* body = new std::string(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
    stream = g_memory_input_stream_new_from_bytes(bytes);
    length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  if (!r.headers.empty()) {
    // With explicit headers the content type must be among them too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
    for (const auto& [name, value] : r.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::string request_path(WebKitURISchemeRequest* request, const char* fallback) {
  const char* p = webkit_uri_scheme_request_get_path(request);
  return p ? p : fallback;
}

std::string range_header(WebKitURISchemeRequest* request) {
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* v = soup_message_headers_get_one(h, "Range")) return v;
  return {};
}

// Hands the request to its threads and finishes it on the main thread, then calls `served`
// there (may be empty). The request is kept alive until then.
void serve(base::Runtime& rt, MainQueue& main, WebKitURISchemeRequest* request, server::SchemeRequest r,
           std::function<void()> served = {}) {
  g_object_ref(request);
  server::answer_scheme_request(rt, context::embedded_assets(), std::move(r), [&main, request, served](SchemeReply reply) {
    auto shared = std::make_shared<SchemeReply>(std::move(reply));
    main.post([request, shared, served] {
      finish(request, std::move(*shared));
      g_object_unref(request);
      if (served) served();
    });
  });
}

}  // namespace

void GtkShell::register_schemes() {
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_);
  // Secure, so that the page gets secure-context features (crypto.randomUUID, clipboard).
  webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
  webkit_security_manager_register_uri_scheme_as_secure(sm, "asset");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "asset");
  webkit_web_context_register_uri_scheme(
      web_context_, "app",
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve_app(request); }, this,
      nullptr);
  webkit_web_context_register_uri_scheme(
      web_context_, "asset",
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve_asset(request); },
      this, nullptr);
}

void GtkShell::serve_app(WebKitURISchemeRequest* request) {
  std::string path = request_path(request, "/");
  server::SchemeRequest r = server::app_scheme_request(path, range_header(request));
  std::function<void()> served;
  if (r.work == server::SchemeWork::InterfaceFile && platform::startup_trace_enabled()) {
    platform::startup_mark("request " + path);
    served = [path] { platform::startup_mark("served " + path); };
  }
  serve(runtime_, main_, request, std::move(r), std::move(served));
}

void GtkShell::serve_asset(WebKitURISchemeRequest* request) {
  serve(runtime_, main_, request, server::asset_scheme_request(request_path(request, ""), range_header(request)));
}

}  // namespace tasven::shell
