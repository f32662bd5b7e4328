// The page's two URL schemes: "app" serves the compiled-in interface files, under
// /session-file/ the agent tools' session files for the chat reader and under /dir-listing/
// the Explorer's folder listings; "asset" serves the
// user's own pictures and videos (a wallpaper picked from disk). Interface files are
// decompressed and session ranges read on threads of their own (the runtime's interface_files
// pool), user files are read on the blocking pool; the answer is finished on the main thread.
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/post.hpp>

#include "context/asset_table.h"
#include "context/file_protocol.h"
#include "core/page_json.h"
#include "platform/startup_trace.h"
#include "shell/gtk_shell.h"
#include "workspace/listing.h"
#include "workspace/session_access.h"

namespace tasven::shell {

namespace {

struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string error;  // set: the request fails with this text
  // Streamed from this descriptor (owned) instead of `body` when set.
  int fd = -1;
  uint64_t length = 0;
};

// Largest piece of a file answered to one range request; the player asks for the rest.
constexpr uint64_t kMaxRangeBytes = 8u << 20;

void finish(WebKitURISchemeRequest* request, Reply r) {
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

Reply app_file(const std::string& path) {
  Reply r;
  const auto& index = context::embedded_assets();
  auto key = context::resolve_request_path(index, path);
  const context::AssetEntry* entry = key ? context::find_asset(index, *key) : nullptr;
  if (!entry) {
    r.error = "not found: " + path;
    return r;
  }
  auto data = context::decompress_asset(context::compressed_bytes(index, *entry), entry->raw_size);
  if (!data) {
    r.error = "corrupt interface file: " + *key;
    return r;
  }
  r.content_type = std::string(context::content_type_for(*key, std::string_view(*data).substr(0, 32)));
  r.body = std::move(*data);
  return r;
}

// Answers a Range header (see parse_range_header) from an open file of `size` bytes: 206 with
// at most kMaxRangeBytes, 416, or, for no usable range, the whole file streamed from a copy of
// the descriptor (fd -1 when it cannot be copied).
void answer_range(Reply& r, int fd, uint64_t size, const std::string& range_header) {
  r.headers.emplace_back("Accept-Ranges", "bytes");
  context::ByteRange range = context::parse_range_header(range_header, size);
  if (range.kind == context::RangeKind::kUnsatisfiable) {
    r.status = 416;
    r.headers.emplace_back("Content-Range", context::content_range_value(range, size));
    return;
  }
  if (range.kind == context::RangeKind::kIgnore) {
    // The whole file, streamed: a large video never sits in memory at once.
    r.fd = ::dup(fd);
    r.length = size;
    return;
  }
  range.length = std::min(range.length, kMaxRangeBytes);
  r.body.resize(range.length);
  size_t got = 0;
  while (got < range.length) {
    ssize_t n = ::pread(fd, r.body.data() + got, range.length - got, static_cast<off_t>(range.start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  r.body.resize(got);
  range.length = got;
  r.status = 206;
  r.headers.emplace_back("Content-Range", context::content_range_value(range, size));
}

// A user's picture or video: only regular files of those kinds (see file_protocol.h).
Reply user_file(const std::string& uri_path, const std::string& range_header) {
  Reply r;
  auto path = context::decode_asset_request_path(uri_path);
  if (!path) {
    r.error = path.error();
    return r;
  }
  auto file = context::open_user_file(*path);
  if (!file) {
    r.error = file.error();
    return r;
  }
  r.content_type = std::string(file->info().content_type);
  answer_range(r, file->fd(), file->info().size, range_header);
  if (r.fd < 0 && r.status == 200) r.error = "cannot read " + *path;
  return r;
}

// A session file for the chat reader: "/session-file/" + the percent-encoded path, with the
// access rules of read_native_session, one range of at most kMaxRangeBytes per request. The
// reader asks for the end first and goes back a range at a time, so a long session never
// crosses the page bridge whole. A refusal answers 403 with read_native_session's error text.
constexpr std::string_view kSessionFilePrefix = "/session-file";

// A refusal of a backend rule: 403 with the rule's error text.
Reply refused(Reply r, std::string text) {
  r.status = 403;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(text);
  return r;
}

Reply session_file(std::string_view encoded_path, const std::string& range_header) {
  Reply r;
  auto path = context::decode_asset_request_path(encoded_path);
  Expected<workspace::SessionFile> file = path ? workspace::open_native_session(*path) : fail(path.error());
  r.headers.emplace_back("Cache-Control", "no-store");
  if (!file) return refused(std::move(r), file.error());
  r.content_type = "application/octet-stream";
  // A request without a range gets the first range.
  answer_range(r, file->fd.get(), file->size, range_header.empty() ? "bytes=0-" : range_header);
  return r;
}

// A folder listing for the Explorer: "/dir-listing/" + the percent-encoded path, answered by
// list_directory itself, as the same JSON text the command answers (a refusal: 403 with its
// error text). The Explorer fetches it on a worker thread of the page: the command's answer for
// a folder of 50,000 entries is 5.3 MB of JSON, which the page bridge parses on the page's own
// thread (57 ms, the page stopped as long).
constexpr std::string_view kDirListingPrefix = "/dir-listing";

Reply dir_listing(std::string_view encoded_path) {
  Reply r;
  auto path = context::decode_asset_request_path(encoded_path);
  auto listing = path ? workspace::list_directory(*path) : Expected<std::vector<workspace::DirEntry>>(fail(path.error()));
  r.headers.emplace_back("Cache-Control", "no-store");
  if (!listing) return refused(std::move(r), listing.error());
  r.content_type = "application/json";
  r.body = core::page_json_text(workspace::to_json(std::move(*listing)));
  return r;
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
  const char* p = webkit_uri_scheme_request_get_path(request);
  std::string path = p ? p : "/";
  g_object_ref(request);
  MainQueue* main = &main_;
  if (path.starts_with(std::string(kSessionFilePrefix) + "/")) {
    std::string range;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      if (const char* v = soup_message_headers_get_one(h, "Range")) range = v;
    }
    // Bounded reads (one range), so they may share the interface files' threads; the blocking
    // pool can be held up behind pane writes.
    boost::asio::post(runtime_.interface_files(), [request, path, range, main] {
      auto reply = std::make_shared<Reply>(session_file(std::string_view(path).substr(kSessionFilePrefix.size()), range));
      main->post([request, reply] {
        finish(request, std::move(*reply));
        g_object_unref(request);
      });
    });
    return;
  }
  if (path.starts_with(std::string(kDirListingPrefix) + "/")) {
    boost::asio::post(runtime_.interface_files(), [request, path, main] {
      auto reply = std::make_shared<Reply>(dir_listing(std::string_view(path).substr(kDirListingPrefix.size())));
      main->post([request, reply] {
        finish(request, std::move(*reply));
        g_object_unref(request);
      });
    });
    return;
  }
  // Not the blocking pool: 16 pane writes stuck there once made an interface file take 25.9 s.
  if (platform::startup_trace_enabled()) platform::startup_mark("request " + path);
  boost::asio::post(runtime_.interface_files(), [request, path, main] {
    auto reply = std::make_shared<Reply>(app_file(path));
    main->post([request, reply, path] {
      finish(request, std::move(*reply));
      g_object_unref(request);
      if (platform::startup_trace_enabled()) platform::startup_mark("served " + path);
    });
  });
}

void GtkShell::serve_asset(WebKitURISchemeRequest* request) {
  const char* p = webkit_uri_scheme_request_get_path(request);
  std::string path = p ? p : "";
  std::string range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* v = soup_message_headers_get_one(h, "Range")) range = v;
  }
  g_object_ref(request);
  MainQueue* main = &main_;
  boost::asio::post(runtime_.blocking(), [request, path, range, main] {
    auto reply = std::make_shared<Reply>(user_file(path, range));
    main->post([request, reply] {
      finish(request, std::move(*reply));
      g_object_unref(request);
    });
  });
}

}  // namespace tasven::shell
