/*
 * Builds the messages the client sends and sorts those it receives, keeping no state between
 * calls. Outgoing ones are a command byte and then raw bytes or JSON, except the opening message,
 * which is bare JSON. Incoming ones are split into kind and payload without a copy.
 */
#include "terminal/ttyd_protocol.h"

#include <boost/beast/core/detail/base64.hpp>
#include <nlohmann/json.hpp>

namespace tasven::terminal::ttyd {

namespace {

// Client commands.
constexpr char kInput = '0';
constexpr char kResize = '1';
constexpr char kPause = '2';
constexpr char kResume = '3';
// Server commands.
constexpr char kOutput = '0';
// The direction decides what a digit means: '1' is a resize when sent but a title when received.
constexpr char kTitle = '1';
constexpr char kPreferences = '2';

std::string size_json(uint16_t cols, uint16_t rows) {
  return nlohmann::json{{"columns", cols}, {"rows", rows}}.dump();
}

}  // namespace

std::string opening_message(std::string_view token, uint16_t cols, uint16_t rows) {
  nlohmann::json value{{"AuthToken", std::string(token)}, {"columns", cols}, {"rows", rows}};
  return value.dump();
}

std::string input_message(std::string_view data) {
  std::string message;
  message.reserve(data.size() + 1);
  message.push_back(kInput);
  message.append(data);
  return message;
}

// 80 columns by 24 rows give 1{"columns":80,"rows":24}.
std::string resize_message(uint16_t cols, uint16_t rows) { return kResize + size_json(cols, rows); }
std::string pause_message() { return std::string(1, kPause); }
std::string resume_message() { return std::string(1, kResume); }

std::string credential(std::string_view user, std::string_view password) {
  namespace base64 = boost::beast::detail::base64;
  std::string plain;
  plain.reserve(user.size() + 1 + password.size());
  plain.append(user).append(":").append(password);
  // encode() writes into this buffer without growing it, so it needs its full size first: 4
  // characters for the 3 bytes of "a:b".
  std::string encoded(base64::encoded_size(plain.size()), '\0');
  encoded.resize(base64::encode(encoded.data(), plain.data(), plain.size()));
  return encoded;
}

ServerMessage decode_server_message(std::string_view message) {
  // Must come before substr(1), which throws on an empty view.
  if (message.empty()) return {ServerMessage::Kind::Unknown, message};
  std::string_view payload = message.substr(1);
  switch (message.front()) {
    case kOutput: return {ServerMessage::Kind::Output, payload};
    case kTitle: return {ServerMessage::Kind::Title, payload};
    case kPreferences: return {ServerMessage::Kind::Preferences, payload};
    default: return {ServerMessage::Kind::Unknown, payload};
  }
}

}  // namespace tasven::terminal::ttyd
