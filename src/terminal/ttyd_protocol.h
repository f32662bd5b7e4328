#pragma once
// The messages of the ttyd terminal protocol: binary WebSocket messages under the
// subprotocol "tty" on the path "/ws", each a one-byte command and its payload. The client
// opens with a JSON text (no command byte) that carries the credential and the window
// size; the server starts its program only after it.
#include <cstdint>
#include <string>
#include <string_view>

namespace tasven::terminal::ttyd {

inline constexpr std::string_view kSubprotocol = "tty";
inline constexpr std::string_view kPath = "/ws";
inline constexpr uint16_t kDefaultPort = 7681;

// The opening message. `token` is the server's credential as ttyd keeps it (the Base64 of
// "user:password"), empty for a server without one.
std::string opening_message(std::string_view token, uint16_t cols, uint16_t rows);
std::string input_message(std::string_view data);
std::string resize_message(uint16_t cols, uint16_t rows);
// Asks the server to stop reading its program's output until resume_message.
std::string pause_message();
std::string resume_message();

// The Base64 of "user:password": the value of the HTTP Basic authorization and the
// opening message's token.
std::string credential(std::string_view user, std::string_view password);

struct ServerMessage {
  enum class Kind { Output, Title, Preferences, Unknown };
  Kind kind = Kind::Unknown;
  std::string_view payload;  // the bytes after the command byte; all of an empty message
};

// What one message from the server is. A view into `message`.
ServerMessage decode_server_message(std::string_view message);

}  // namespace tasven::terminal::ttyd
