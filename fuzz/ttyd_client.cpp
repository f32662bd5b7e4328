// The ttyd client (terminal/ttyd_client) reading what a server sends: a loopback server
// answers the client's upgrade with the input's bytes. The first byte chooses how:
//   0: the bytes are the whole answer, HTTP head included;
//   1: a valid upgrade, then the bytes as the WebSocket stream (frames of any kind);
//   2: a valid upgrade, then the bytes cut into messages (a length byte, then that many
//      bytes), each sent as a binary frame, some split into continuation frames.
// Whatever comes, the connection must end once the server hangs up, and the output handed
// on is never more than the server sent; for 2 it is exactly the payloads of the output
// messages ("0" and the bytes), in order.
#include <array>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>

#include "support/check.h"
#include "terminal/ttyd_client.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using tasven::fuzz::shown;
using namespace std::chrono_literals;

std::string frame(uint8_t opcode, bool fin, std::string_view payload) {
  std::string f(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(payload.size()));
  } else {
    f.push_back(126);
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xff));
  }
  return f.append(payload);
}

// Messages of mode 2 as frames, and the output they carry.
std::pair<std::string, std::string> messages(std::string_view bytes) {
  std::string stream, output;
  size_t i = 0;
  while (i < bytes.size()) {
    auto head = static_cast<uint8_t>(bytes[i++]);
    std::string_view message = bytes.substr(i, std::min<size_t>(head & 0x7f, bytes.size() - i));
    i += message.size();
    if (!message.empty() && message.front() == '0') output.append(message.substr(1));
    // The high bit splits the message in two frames at its middle.
    if ((head & 0x80) && message.size() >= 2) {
      stream += frame(0x2, false, message.substr(0, message.size() / 2));
      stream += frame(0x0, true, message.substr(message.size() / 2));
    } else {
      stream += frame(0x2, true, message);
    }
  }
  return {stream, output};
}

std::string upgrade_answer(const std::string& request) {
  static constexpr std::string_view kKey = "Sec-WebSocket-Key: ";
  size_t at = request.find(kKey);
  std::string key = at == std::string::npos ? "" : request.substr(at + kKey.size(), 24);
  boost::beast::websocket::detail::sec_ws_accept_type accept;
  boost::beast::websocket::detail::make_sec_ws_accept(accept, key);
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
         "Sec-WebSocket-Protocol: tty\r\nSec-WebSocket-Accept: " +
         std::string(accept.data(), accept.size()) + "\r\n\r\n";
}

struct Listener {
  asio::io_context io;
  tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static Listener* listener = new Listener();  // lives as long as the process
  const int mode = data[0] % 3;
  std::string_view rest = tasven::fuzz::as_text(data + 1, size - 1);
  std::optional<std::string> expected_output;
  std::string sent_after_upgrade(rest);
  if (mode == 2) std::tie(sent_after_upgrade, expected_output) = messages(rest);

  std::thread server([&] {
    tcp::socket socket(listener->io);
    listener->acceptor.accept(socket);
    asio::streambuf head;
    boost::system::error_code ec;
    asio::read_until(socket, head, "\r\n\r\n", ec);
    std::string request(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
    std::string answer = mode == 0 ? std::string(rest) : upgrade_answer(request) + sent_after_upgrade;
    asio::write(socket, asio::buffer(answer), ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 4096> drain;
    while (!ec) socket.read_some(asio::buffer(drain), ec);
  });

  tasven::terminal::TtydTarget target{"127.0.0.1", listener->acceptor.local_endpoint().port(), "", ""};
  auto connection = tasven::terminal::connect_ttyd(target, 80, 24, 5s);
  std::string output;
  if (connection) {
    auto channel = std::make_shared<tasven::terminal::BlockChannel>();
    FUZZ_CHECK((*connection)->run(channel), "the connection's thread started");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (std::string block;;) {
      auto got = channel->receive(block, deadline);
      if (got == tasven::terminal::BlockChannel::Received::Closed) break;
      FUZZ_CHECK(got != tasven::terminal::BlockChannel::Received::TimedOut,
                 "the connection ends after the server hung up; input " + shown(rest));
      output += block;
    }
    FUZZ_CHECK((*connection)->end() != tasven::terminal::TtydConnection::End::Running, "the end is known");
  }
  server.join();
  FUZZ_CHECK(output.size() <= size, "no more output than the server sent: " + shown(output));
  if (expected_output) {
    FUZZ_CHECK(connection, "a valid upgrade connects: " + (connection ? std::string() : connection.error()));
    FUZZ_CHECK(output == *expected_output, "the output messages' payloads in order\nwant " + shown(*expected_output) +
                                               "\ngot  " + shown(output));
  }
  return 0;
}
