#include "terminal/ttyd_client.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace tasven::terminal {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr const char* kClosedText = "the connection to the ttyd server is closed";

std::string seconds_text(std::chrono::milliseconds d) {
  return std::to_string((d.count() + 999) / 1000) + " s";
}

// One value handed over from another thread, waited for until a deadline. Held by a shared
// pointer on both sides: a waiter that gives up leaves it to the thread that still sets it.
template <class T>
class OneShot {
 public:
  void set(T value) {
    std::lock_guard lock(m_);
    value_ = std::move(value);
    cv_.notify_all();
  }
  // The value; none when the deadline came first.
  std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_);
    if (!cv_.wait_until(lock, deadline, [&] { return value_.has_value(); })) return std::nullopt;
    return std::move(value_);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

// The TCP stream under the WebSocket, there for its teardown below.
class TtydStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  explicit TtydStream(asio::io_context& io) : tcp_(io) {}
  executor_type get_executor() noexcept { return tcp_.get_executor(); }
  beast::tcp_stream& next_layer() noexcept { return tcp_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return tcp_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return tcp_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  beast::tcp_stream tcp_;
};

// Ends the TCP connection once the WebSocket has closed or failed: this side stops sending
// and reads until the server closes, as Beast's own teardown does, but only for
// kTeardownLimit. Beast's waits with no time limit at all, so a server that answered a
// closing frame, or sent a masked frame, and then kept TCP open held the connection, its
// thread and every write to it until the server let go.
struct TeardownOp {
  beast::tcp_stream& tcp;
  std::unique_ptr<std::array<char, 4096>> sink = std::make_unique<std::array<char, 4096>>();
  bool reading = false;

  template <class Self>
  void operator()(Self& self, beast::error_code ec = {}, size_t = 0) {
    if (!reading) {
      reading = true;
      tcp.socket().shutdown(tcp::socket::shutdown_send, ec);
      tcp.expires_after(TtydConnection::kTeardownLimit);
    } else if (ec) {
      beast::error_code ignored;
      tcp.socket().close(ignored);
      return self.complete(ec == asio::error::eof ? beast::error_code() : ec);
    }
    tcp.async_read_some(asio::buffer(*sink), std::move(self));
  }
};

// Found by Beast through argument-dependent lookup for the stream above.
template <class Handler>
void async_teardown(beast::role_type, TtydStream& stream, Handler&& handler) {
  asio::async_compose<Handler, void(beast::error_code)>(TeardownOp{stream.next_layer()}, handler,
                                                       stream.next_layer());
}

// The host's addresses, or a failure once `deadline` has passed. The lookup runs on a thread
// of its own that is left behind when it outlasts the deadline: a name server may hold
// getaddrinfo far longer than the connection may take, and nothing can cut it short.
Expected<std::vector<tcp::endpoint>> look_up_within(const TtydTarget& target, const HostLookup& lookup,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    std::chrono::milliseconds timeout) {
  const std::string where = ttyd_address(target.host, target.port);
  auto answer = std::make_shared<OneShot<Expected<std::vector<std::string>>>>();
  try {
    std::thread([answer, lookup, host = target.host, port = target.port] { answer->set(lookup(host, port)); }).detach();
  } catch (const std::system_error&) {
    return fail("cannot find the host of " + where + ": no thread to look it up on");
  }
  auto addresses = answer->wait_until(deadline);
  if (!addresses) return fail("cannot find the host of " + where + ": no answer within " + seconds_text(timeout));
  if (!*addresses) return fail("cannot find the host of " + where + ": " + addresses->error());
  std::vector<tcp::endpoint> endpoints;
  for (const auto& text : **addresses) {
    beast::error_code ec;
    auto address = asio::ip::make_address(text, ec);
    if (!ec) endpoints.emplace_back(address, target.port);
  }
  if (endpoints.empty()) return fail("cannot find the host of " + where + ": it has no address");
  return endpoints;
}

class Client final : public TtydConnection, public std::enable_shared_from_this<Client> {
 public:
  Client() : ws_(io_), retry_(io_), first_message_timer_(io_), hang_up_timer_(io_) {}

  // `timeout` bounds the host lookup, connecting and the upgrade together.
  Status open(const TtydTarget& target, uint16_t cols, uint16_t rows, std::chrono::milliseconds timeout,
              const HostLookup& lookup) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto endpoints = look_up_within(target, lookup, deadline, timeout);
    if (!endpoints) return fail(endpoints.error());
    std::optional<Status> result;
    asio::co_spawn(io_, open_steps(target, std::move(*endpoints), cols, rows, deadline, timeout),
                   [&](std::exception_ptr e, Status s) {
                     result = e ? fail("cannot connect to " + ttyd_address(target.host, target.port)) : std::move(s);
                   });
    io_.run();
    io_.restart();
    first_message_limit_ = timeout;
    if (!result) return fail("cannot connect to " + ttyd_address(target.host, target.port));
    return *result;
  }

  bool run(std::shared_ptr<BlockChannel> channel) override {
    channel_ = std::move(channel);
    read_next();
    end_unless_finished(first_message_timer_, first_message_limit_);
    try {
      std::thread([self = shared_from_this()] { self->io_.run(); }).detach();
      return true;
    } catch (const std::system_error&) {
      // No thread: the connection is ended here and now, so nothing waits on it.
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      io_.run();
      return false;
    }
  }

  End end() const override { return end_.load(); }

  Status write_all(std::string_view data, std::chrono::milliseconds deadline,
                   std::chrono::steady_clock::time_point start) override {
    if (end_.load() != End::Running) return fail(kClosedText);
    if (data.empty()) return Status::success();
    auto taken = std::make_shared<OneShot<Status>>();
    auto done = [taken](const Status& s) { taken->set(s); };
    on_io([message = ttyd::input_message(data), done](Client& self) mutable {
      self.queue_write(std::move(message), std::move(done));
    });
    auto result = taken->wait_until(start + deadline);
    if (!result) return fail("the ttyd server took more than " + seconds_text(deadline) + " to take the input");
    return *std::move(result);
  }

  Status resize(uint16_t rows, uint16_t cols) override {
    if (end_.load() != End::Running) return fail(kClosedText);
    on_io([message = ttyd::resize_message(cols, rows)](Client& self) mutable {
      self.queue_write(std::move(message), nullptr);
    });
    return Status::success();
  }

  void hang_up() override {
    on_io([](Client& self) { self.close(); });
  }

 private:
  struct Outgoing {
    std::string bytes;
    std::function<void(const Status&)> done;  // may be empty
  };

  // Runs `job` on the connection's thread. The job holds no reference to the connection: one
  // posted after the thread ended is dropped with the connection.
  template <class F>
  void on_io(F job) {
    asio::post(io_, [weak = weak_from_this(), job = std::move(job)]() mutable {
      if (auto self = weak.lock()) job(*self);
    });
  }

  asio::awaitable<Status> open_steps(TtydTarget target, std::vector<tcp::endpoint> endpoints, uint16_t cols,
                                     uint16_t rows, std::chrono::steady_clock::time_point deadline,
                                     std::chrono::milliseconds timeout) {
    const auto token = asio::as_tuple(asio::use_awaitable);
    const std::string where = ttyd_address(target.host, target.port);
    auto& socket_layer = beast::get_lowest_layer(ws_);

    socket_layer.expires_at(deadline);
    auto [connect_error, endpoint] = co_await socket_layer.async_connect(endpoints, token);
    if (connect_error == beast::error::timeout)
      co_return fail("cannot connect to " + where + ": no answer within " + seconds_text(timeout));
    if (connect_error) co_return fail("cannot connect to " + where + ": " + connect_error.message());

    const std::string credential =
        target.password.empty() ? std::string() : ttyd::credential(target.username, target.password);
    ws_.set_option(websocket::stream_base::decorator([&credential, &where](websocket::request_type& request) {
      request.set(http::field::sec_websocket_protocol, ttyd::kSubprotocol);
      // What a browser on the server's own page would send; a server that checks the origin
      // wants it to name the server itself.
      request.set(http::field::origin, "http://" + where);
      if (!credential.empty()) request.set(http::field::authorization, "Basic " + credential);
    }));
    websocket::response_type response;
    auto [handshake_error] = co_await ws_.async_handshake(response, where, ttyd::kPath, token);
    // The decorator refers to this frame's variables; it is not needed again.
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type&) {}));
    if (handshake_error == websocket::error::upgrade_declined) {
      const std::string answer = "HTTP " + std::to_string(response.result_int()) + " " +
                                 std::string(response.reason());
      if (response.result() == http::status::unauthorized || response.result() == http::status::forbidden)
        co_return fail(where + " refused the user name or password (" + answer + ")");
      co_return fail(where + " is not a ttyd server: it answered the terminal connection with " + answer);
    }
    if (handshake_error == beast::error::timeout)
      co_return fail(where + " is not a ttyd server: no answer to the terminal connection within " +
                     seconds_text(timeout));
    if (handshake_error) co_return fail(where + " is not a ttyd server: " + handshake_error.message());
    if (response[http::field::sec_websocket_protocol] != ttyd::kSubprotocol)
      co_return fail(where + " is not a ttyd server: it does not speak the \"tty\" terminal protocol");
    // None was offered; the frames of one (compressed ones say so in their reserved bits)
    // would only fail the connection later.
    if (response.count(http::field::sec_websocket_extensions) > 0)
      co_return fail(where + " is not a ttyd server: it answered with a WebSocket extension that was not asked for");

    // From here on no time limit applies while the connection is idle: a terminal may stay
    // silent for days. The ends have their own (the two timers, the teardown).
    socket_layer.expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = websocket::stream_base::none();
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    ws_.read_message_max(kMaxMessage);
    ws_.binary(true);

    std::string opening = ttyd::opening_message(credential, cols, rows);
    auto [write_error, written] = co_await ws_.async_write(asio::buffer(opening), token);
    if (write_error) co_return fail("cannot start the terminal on " + where + ": " + write_error.message());
    co_return Status::success();
  }

  void read_next() {
    auto done = [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); };
    ws_.async_read(in_, asio::bind_cancellation_slot(read_cancel_.slot(), std::move(done)));
  }

  void on_read(beast::error_code ec) {
    if (ec) return finish(ec);
    first_message_timer_.cancel();
    std::string message = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    ttyd::ServerMessage m = ttyd::decode_server_message(message);
    // The title and the preferences are for the server's own page.
    if (m.kind != ttyd::ServerMessage::Kind::Output || m.payload.empty() || state_ == State::Closing)
      return read_next();
    message.erase(0, 1);
    held_ = std::move(message);
    deliver();
  }

  // Offers the held output to the channel. While it does not fit nothing more is read, the
  // server is asked to pause, and the offer is made again shortly.
  void deliver() {
    if (state_ != State::Open) return;
    if (channel_->try_send(held_) == BlockChannel::Offer::Full) {
      if (!paused_) {
        paused_ = true;
        queue_write(ttyd::pause_message(), nullptr);
      }
      retry_.expires_after(kRetry);
      retry_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->deliver();
      });
      return;
    }
    held_.clear();
    if (paused_) {
      paused_ = false;
      queue_write(ttyd::resume_message(), nullptr);
    }
    read_next();
  }

  void queue_write(std::string bytes, std::function<void(const Status&)> done) {
    if (state_ != State::Open) {
      if (done) done(fail(kClosedText));
      return;
    }
    outbox_.push_back({std::move(bytes), std::move(done)});
    write_next();
  }

  void write_next() {
    if (writing_ || outbox_.empty()) return;
    writing_ = true;
    auto done = [self = shared_from_this()](beast::error_code ec, size_t) { self->on_written(ec); };
    ws_.async_write(asio::buffer(outbox_.front().bytes),
                    asio::bind_cancellation_slot(write_cancel_.slot(), std::move(done)));
  }

  void on_written(beast::error_code ec) {
    writing_ = false;
    Outgoing sent = std::move(outbox_.front());
    outbox_.pop_front();
    if (sent.done) sent.done(ec ? fail("cannot send to the ttyd server: " + ec.message()) : Status::success());
    if (ec) return finish(ec);
    if (state_ == State::Closing) return send_close();
    write_next();
  }

  void fail_queued() {
    // The write in flight, if any, stays at the front and answers when it completes.
    const size_t keep = writing_ ? 1 : 0;
    while (outbox_.size() > keep) {
      Outgoing o = std::move(outbox_.back());
      outbox_.pop_back();
      if (o.done) o.done(fail(kClosedText));
    }
  }

  void close() {
    if (state_ != State::Open) return;
    state_ = State::Closing;
    retry_.cancel();
    first_message_timer_.cancel();
    end_unless_finished(hang_up_timer_, kHangUpLimit);
    fail_queued();
    // The closing frame waits for a write in flight.
    if (!writing_) send_close();
  }

  void send_close() {
    auto done = [self = shared_from_this()](beast::error_code ec) { self->finish(ec); };
    ws_.async_close(websocket::close_code::normal, asio::bind_cancellation_slot(close_cancel_.slot(), std::move(done)));
  }

  // Ends the connection unless it has ended, or the timer was cancelled, by `limit`.
  void end_unless_finished(asio::steady_timer& timer, std::chrono::milliseconds limit) {
    timer.expires_after(limit);
    timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && self->state_ != State::Finished) self->end_operations();
    });
  }

  // Ends every operation on the connection: those waiting on the socket when it closes, and
  // those Beast has parked waiting for another's turn when they are cancelled. Closing the
  // socket alone is not enough: a closing handshake and a read that meets a fault at the
  // same moment each hold the lock the other waits for (measured: a kill while junk
  // arrived left the tab running for good).
  void end_operations() {
    beast::get_lowest_layer(ws_).close();
    for (asio::cancellation_signal* s : {&read_cancel_, &write_cancel_, &close_cancel_})
      s->emit(asio::cancellation_type::terminal);
  }

  void finish(beast::error_code ec) {
    if (state_ == State::Finished) return;
    End how = End::Lost;
    if (state_ == State::Closing) how = End::HungUp;
    else if (ec == websocket::error::closed && ws_.reason().code == websocket::close_code::normal) how = End::Closed;
    state_ = State::Finished;
    end_.store(how);
    retry_.cancel();
    first_message_timer_.cancel();
    hang_up_timer_.cancel();
    fail_queued();
    end_operations();
    channel_->close();
  }

  asio::io_context io_;
  websocket::stream<TtydStream> ws_;
  asio::steady_timer retry_;
  // The server's first message must come within the limit of open; once hung up, the
  // closing handshake within kHangUpLimit.
  asio::steady_timer first_message_timer_;
  asio::steady_timer hang_up_timer_;
  asio::cancellation_signal read_cancel_, write_cancel_, close_cancel_;
  std::chrono::milliseconds first_message_limit_{0};
  beast::flat_buffer in_;
  std::shared_ptr<BlockChannel> channel_;
  // Everything below but end_ belongs to the connection's thread (to the caller of open
  // before it).
  enum class State {
    Open,      // reading and writing
    Closing,   // hung up: the closing handshake is under way, nothing more is written or delivered
    Finished,  // ended (end_ says how); every operation has been ended
  };
  State state_ = State::Open;
  std::deque<Outgoing> outbox_;
  std::string held_;
  bool writing_ = false;  // a write is in flight
  bool paused_ = false;   // the server was asked to pause its output
  std::atomic<End> end_{End::Running};
};

}  // namespace

std::string ttyd_address(const std::string& host, uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Expected<std::vector<std::string>> system_host_lookup(const std::string& host, uint16_t port) {
  asio::io_context io;
  tcp::resolver resolver(io);
  beast::error_code ec;
  auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec) return fail(ec.message());
  std::vector<std::string> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
  return addresses;
}

Expected<std::shared_ptr<TtydConnection>> connect_ttyd(const TtydTarget& target, uint16_t cols, uint16_t rows,
                                                       std::chrono::milliseconds timeout, HostLookup lookup) {
  auto client = std::make_shared<Client>();
  if (auto s = client->open(target, cols, rows, timeout, lookup ? lookup : HostLookup(system_host_lookup)); !s)
    return fail(s.error());
  return std::shared_ptr<TtydConnection>(std::move(client));
}

}  // namespace tasven::terminal
