#include "mcp_server/http/http_connection.h"
#include "mcp_server/http/http_calls.h"
#include "mcp_server/http/http_guards.h"
#include "mcp_server/http/http_session_lookup.h"
#include "mcp_server/http/json_rpc.h"

#include <fcntl.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http.hpp>

namespace tasven::mcp::http {

namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Waiting for a request (or the rest of one) on an idle connection. Longer than the few
// seconds that HTTP clients keep idle connections, so that the client is the side that
// closes them: a server-side close racing a new request would fail that request.
constexpr auto kRequestTimeout = std::chrono::seconds(120);
// A client that takes no bytes for this long while we write is treated as gone.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr std::string_view kKeepAliveComment = ": keep-alive\n\n";

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// The head's text as Beast writes it, without a stream.
std::string head_text(const bhttp::response_header<>& head) {
  bhttp::fields::writer writer(head, head.version(), head.result_int());
  auto buffers = writer.get();
  std::string text(beast::buffer_bytes(buffers), '\0');
  asio::buffer_copy(asio::buffer(text), buffers);
  return text;
}

enum class StreamEndReason { Finished, ClientGone };

// The connection's one timeout: a read or write still unfinished when its deadline passes
// closes the socket. The timer is set again only for a deadline earlier than the one it
// waits for; when it fires before the current deadline it waits on, so that a request
// that finishes in time costs no timer operation of its own.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  Deadline(tcp::socket& socket) : state_(std::make_shared<State>(socket)) {}
  ~Deadline() {
    state_->socket = nullptr;
    state_->timer.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void expires_after(Clock::duration d) {
    state_->due = Clock::now() + d;
    if (!state_->armed || state_->due < state_->timer.expiry()) arm(state_);
  }
  void expires_never() { state_->due = Clock::time_point::max(); }

 private:
  // Shared with the timer's handler, which may run after the connection is gone.
  struct State {
    explicit State(tcp::socket& s) : socket(&s), timer(s.get_executor()) {}
    tcp::socket* socket;
    asio::steady_timer timer;
    Clock::time_point due = Clock::time_point::max();
    bool armed = false;
    unsigned generation = 0;  // a wait replaced by an earlier one is ignored when it ends
  };

  static void arm(const std::shared_ptr<State>& state) {
    state->armed = true;
    state->timer.expires_at(state->due);
    state->timer.async_wait([state, generation = ++state->generation](const boost::system::error_code& ec) {
      if (!state->socket || generation != state->generation) return;
      state->armed = false;
      if (ec || state->due == Clock::time_point::max()) return;
      if (state->due <= Clock::now()) {
        boost::system::error_code ignored;
        state->socket->close(ignored);
        return;
      }
      arm(state);
    });
  }

  std::shared_ptr<State> state_;
};

class Connection {
 public:
  Connection(std::shared_ptr<HttpServer> server, tcp::socket socket)
      : server_(std::move(server)), socket_(std::move(socket)), deadline_(socket_) {
    // Answers are first written straight away (see write_now); the socket must then refuse
    // rather than block.
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
  }

  asio::awaitable<void> run() {
    for (bool first = true;; first = false) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(server_->settings.body_limit);
      // A connection that was opened only to be held gets little time.
      if (first)
        deadline_.expires_after(server_->settings.first_request_timeout);
      else
        deadline_.expires_after(kRequestTimeout);
      auto [ec, n] = co_await bhttp::async_read(socket_, buffer_, parser, tuple_awaitable);
      deadline_.expires_never();
      if (ec) {
        // The rest of a refused request is never read, so the connection cannot go on.
        if (ec == bhttp::error::body_limit) {
          co_await send_unread(bhttp::status::payload_too_large, -32000, "Payload Too Large: request body too large");
        } else if (ec == bhttp::error::header_limit) {
          co_await send_unread(bhttp::status::request_header_fields_too_large, -32000,
                               "Request Header Fields Too Large");
        } else if (&ec.category() == &bhttp::make_error_code(bhttp::error::bad_method).category() &&
                   ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
          co_await send_unread(bhttp::status::bad_request, -32000, "Bad Request: malformed HTTP request");
        }
        break;
      }
      Request req = parser.release();
      if (!co_await handle(req)) break;
    }
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

 private:
  // Answers one request; false when the connection must close afterwards.
  asio::awaitable<bool> handle(Request& req) {
    // Every client is served as if it accepted both answer forms: its Accept header is not
    // read, so that no client is refused over it.
    if (auto refused = check_origin(req, server_->port)) co_return co_await send_error(req, *refused);
    if (!mcp_path(req.target())) {
      bhttp::response<bhttp::string_body> res{bhttp::status::not_found, req.version()};
      co_return co_await send(req, std::move(res));
    }
    switch (req.method()) {
      case bhttp::verb::post:
        co_return co_await handle_post(req);
      case bhttp::verb::get:
        co_return co_await handle_get(req);
      case bhttp::verb::delete_:
        co_return co_await handle_delete(req);
      default: {
        auto res = error_response(req, bhttp::status::method_not_allowed, -32000, "Method Not Allowed");
        res.set(bhttp::field::allow, "GET, POST, DELETE");
        co_return co_await send(req, std::move(res));
      }
    }
  }

  // guards → decode → session → calls → answers on one event stream.
  asio::awaitable<bool> handle_post(Request& req) {
    // From before its calls are admitted: once the program is ending, it waits for their
    // answers (or the refusal) to be written.
    ServerEnding::Writing writing(server_->ending);
    std::vector<Message> messages;
    if (auto refused = decode_post(req, server_->settings.max_batch, messages))
      co_return co_await send_error(req, *refused);
    auto found = session_for_post(server_->sessions, messages, req[kSessionHeader]);
    if (found.error) co_return co_await send_error(req, *found.error);

    CallBatch batch(co_await asio::this_coro::executor, server_->settings.answer_budget, server_->ending, origin());
    switch (batch.admit(found.session, messages)) {
      case CallBatch::Admitted::SessionEnded:
        co_return co_await send_error(req, session_not_found());
      case CallBatch::Admitted::NoCalls:
        co_return co_await send(req, bhttp::response<bhttp::string_body>{bhttp::status::accepted, req.version()});
      case CallBatch::Admitted::Calls:
        break;
    }
    auto reason = co_await stream_events(req, found.session->id(), batch.queue(), /*until_answered=*/true);
    if (reason == StreamEndReason::ClientGone) {
      batch.abandon();
      co_return false;
    }
    co_return req.keep_alive() && req.version() >= 11 && !client_done_;
  }

  asio::awaitable<bool> handle_get(Request& req) {
    auto found = named_session(server_->sessions, req[kSessionHeader]);
    if (found.error) co_return co_await send_error(req, *found.error);
    auto ex = co_await asio::this_coro::executor;
    auto queue = std::make_shared<EventQueue>(ex, server_->settings.answer_budget);
    auto end = std::make_shared<StreamEnd>(ex, queue);
    if (!found.session->add_stream(end)) co_return co_await send_error(req, session_not_found());
    auto reason = co_await stream_events(req, found.session->id(), queue, /*until_answered=*/false);
    found.session->remove_stream(end.get());
    co_return reason == StreamEndReason::Finished && req.keep_alive() && req.version() >= 11 && !client_done_;
  }

  asio::awaitable<bool> handle_delete(Request& req) {
    if (auto refused = end_named_session(server_->sessions, req[kSessionHeader]))
      co_return co_await send_error(req, *refused);
    co_return co_await send(req, bhttp::response<bhttp::string_body>{bhttp::status::ok, req.version()});
  }

  // Sends the event-stream head at once, then the queue's events as they come with a
  // comment line after every quiet keep-alive period, until every call is answered
  // (POST) or the session ends (GET), or the client goes away.
  asio::awaitable<StreamEndReason> stream_events(const Request& req, const std::string& session_id,
                                                 std::shared_ptr<EventQueue> queue, bool until_answered) {
    // HTTP/1.0 has no chunks: the end of such a stream is the end of the connection.
    chunked_ = req.version() >= 11;
    const std::string& head = stream_head(req, session_id);

    if (until_answered && queue->outstanding > 0) {
      // Calls that answer without waiting (most do) finish within a turn of the strand;
      // their answers then leave with the head in one write.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    if (until_answered && queue->outstanding == 0) {
      bool written = co_await write_events(queue->ready, true, head);
      co_return written ? StreamEndReason::Finished : StreamEndReason::ClientGone;
    }
    if (!co_await write_raw(head)) co_return StreamEndReason::ClientGone;

    StreamEndReason reason = StreamEndReason::ClientGone;
    auto both = pump(queue, until_answered, reason) || watch_for_hangup();
    co_await std::move(both);
    co_return reason;
  }

  asio::awaitable<void> pump(std::shared_ptr<EventQueue> q, bool until_answered, StreamEndReason& reason) {
    const auto interval = server_->settings.keep_alive;
    auto keep_alive_at = std::chrono::steady_clock::now() + interval;
    for (;;) {
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return;
      bool done = until_answered ? q->outstanding == 0 : q->ended;
      if (!q->ready.empty() || done) {
        std::string text;
        text.swap(q->ready);
        q->writing = text.size();
        bool written = co_await write_events(text, done);
        q->writing = 0;
        if (!written) co_return;
        // The client has taken the answers: room for the next call of a batch.
        q->start_more();
        if (done) {
          reason = StreamEndReason::Finished;
          co_return;
        }
        keep_alive_at = std::chrono::steady_clock::now() + interval;
        continue;
      }
      auto& wake = q->wake_timer();
      wake.expires_at(keep_alive_at);
      auto [ec] = co_await wake.async_wait(tuple_awaitable);
      if (!ec) {
        q->ready += kKeepAliveComment;
        keep_alive_at = std::chrono::steady_clock::now() + interval;
      }
    }
  }

  // Completes only when the client closes or resets the connection, so that its pending
  // calls are cancelled without waiting for the next write to fail.
  asio::awaitable<void> watch_for_hangup() {
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(4096), tuple_awaitable);
    if (ec) {
      // The stream may have finished in the same turn and won the race; the end of the
      // client's side must not be forgotten then: the socket reports it only once, and a
      // later read would wait for it until the request timeout. (Aborted: the stream
      // finished first and stopped this read; the client's side is still open.)
      if (ec != asio::error::operation_aborted) client_done_ = true;
      co_return;
    }
    // A pipelined next request: keep it for the next read and stop watching.
    buffer_.commit(n);
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(tuple_awaitable);
    co_return;
  }

  // Event text as one chunk, with the last chunk after it when `last`.
  std::string framed(std::string_view text, bool last) const {
    if (!chunked_) return std::string(text);
    std::string out;
    if (!text.empty()) {
      char size[20];
      int len = std::snprintf(size, sizeof size, "%zx\r\n", text.size());
      out.reserve(text.size() + static_cast<size_t>(len) + 8);
      out.append(size, static_cast<size_t>(len));
      out += text;
      out += "\r\n";
    }
    if (last) out += "0\r\n\r\n";
    return out;
  }

  // Event text as one chunk (the last chunk after it when `last`), after `head` when given,
  // written from where it lies: answers can be megabytes, and a framed copy would double
  // what a batch holds.
  asio::awaitable<bool> write_events(std::string_view text, bool last, std::string_view head = {}) {
    if (!chunked_ || text.empty()) {
      std::string framed_text = framed(text, last);
      co_return co_await write_all(std::array<asio::const_buffer, 2>{asio::buffer(head), asio::buffer(framed_text)});
    }
    char size[20];
    int len = std::snprintf(size, sizeof size, "%zx\r\n", text.size());
    const std::string_view tail = last ? "\r\n0\r\n\r\n" : "\r\n";
    std::array<asio::const_buffer, 4> parts{asio::buffer(head), asio::buffer(size, static_cast<size_t>(len)),
                                            asio::buffer(text), asio::buffer(tail)};
    co_return co_await write_all(parts);
  }

  // The head of an event stream. A client sends its calls one after another on the same
  // session, so the head of the last stream is kept and reused while nothing in it changes.
  const std::string& stream_head(const Request& req, const std::string& session_id) {
    const bool keep_alive = chunked_ && req.keep_alive();
    if (head_.empty() || head_session_ != session_id || head_version_ != req.version() ||
        head_keep_alive_ != keep_alive) {
      bhttp::response<bhttp::empty_body> res{bhttp::status::ok, req.version()};
      res.set(bhttp::field::content_type, "text/event-stream");
      res.set(bhttp::field::cache_control, "no-cache");
      res.set(kSessionHeader, session_id);
      res.keep_alive(keep_alive);
      res.chunked(chunked_);
      head_ = head_text(res.base());
      head_session_ = session_id;
      head_version_ = req.version();
      head_keep_alive_ = keep_alive;
    }
    return head_;
  }

  asio::awaitable<bool> write_raw(std::string out) {
    if (out.empty()) co_return true;
    co_return co_await write_all(std::array<asio::const_buffer, 1>{asio::buffer(out)});
  }

  // What the socket takes at once goes now; the rest waits for the socket within the write
  // timeout. An answer that fits the socket's buffer (nearly every one) then leaves without
  // a trip through the scheduler.
  template <size_t N>
  asio::awaitable<bool> write_all(std::array<asio::const_buffer, N> parts) {
    if (beast::buffer_bytes(parts) == 0) co_return true;
    boost::system::error_code ec;
    size_t sent = socket_.write_some(parts, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
    beast::buffers_suffix<std::array<asio::const_buffer, N>> rest(parts);
    rest.consume(sent);
    if (beast::buffer_bytes(rest) == 0) co_return true;
    deadline_.expires_after(kWriteTimeout);
    auto [write_ec, n] = co_await asio::async_write(socket_, rest, tuple_awaitable);
    deadline_.expires_never();
    co_return !write_ec;
  }

  bhttp::response<bhttp::string_body> error_response(const Request& req, bhttp::status status, int code,
                                                    std::string_view message) {
    bhttp::response<bhttp::string_body> res{status, req.version()};
    res.set(bhttp::field::content_type, "application/json");
    res.body() = error_body(code, message);
    return res;
  }

  asio::awaitable<bool> send_error(const Request& req, const ErrorAnswer& answer) {
    co_return co_await send(req, error_response(req, answer.status, answer.code, answer.message));
  }

  asio::awaitable<bool> send(const Request& req, bhttp::response<bhttp::string_body> res) {
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    deadline_.expires_after(kWriteTimeout);
    auto [ec, n] = co_await bhttp::async_write(socket_, res, tuple_awaitable);
    deadline_.expires_never();
    co_return !ec && req.keep_alive();
  }

  // An answer to a request whose body was not read; the connection closes after it.
  asio::awaitable<void> send_unread(bhttp::status status, int code, std::string_view message) {
    Request req;
    req.version(11);
    req.keep_alive(false);
    co_await send(req, error_response(req, status, code, message));
  }

  // Made on the connection's first calls; a failed duplicate leaves the calls without it.
  const CallOrigin& origin() {
    if (!origin_.socket) {
      int fd = ::fcntl(socket_.native_handle(), F_DUPFD_CLOEXEC, 0);
      if (fd >= 0) origin_.socket = std::make_shared<const platform::UniqueFd>(fd);
    }
    return origin_;
  }

  std::shared_ptr<HttpServer> server_;
  tcp::socket socket_;
  CallOrigin origin_;
  Deadline deadline_;
  beast::flat_buffer buffer_;
  bool chunked_ = true;
  bool client_done_ = false;  // the client's side has ended (or failed)
  // The last event-stream head and what it was made of.
  std::string head_;
  std::string head_session_;
  unsigned head_version_ = 0;
  bool head_keep_alive_ = false;
};

}  // namespace

asio::awaitable<void> serve_connection(std::shared_ptr<HttpServer> server, tcp::socket socket) {
  beast::error_code ignored;
  // Heads and events are small writes that must leave at once.
  socket.set_option(tcp::no_delay(true), ignored);
  Connection connection(std::move(server), std::move(socket));
  try {
    co_await connection.run();
  } catch (...) {
    // A failure of one connection (out of memory) ends that connection only.
  }
}

}  // namespace tasven::mcp::http
