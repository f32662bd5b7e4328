#pragma once
// JSON-RPC 2.0 messages of the streamable HTTP transport, as pure functions: what a POST
// body holds, and the server-sent event that carries one answer. No socket, no session.
#include <string>
#include <string_view>
#include <vector>

#include "mcp_server/mcp.h"

namespace tasven::mcp::http {

// Nesting depth of a JSON text, counted outside strings: false once it exceeds `limit`.
bool nesting_within(std::string_view text, int limit);

struct Message {
  enum class Kind { Request, Notification, Response } kind = Kind::Notification;
  std::string method;
  json id;
  json params;  // null when the message has none
};

// One JSON-RPC 2.0 object: a request (string or number id), a notification, or a response
// from the client. False for anything else; params, when present, are moved out of `m`.
bool decode_message(json& m, Message& out);

// A single message or a non-empty batch; false when any member is not a message.
bool decode_body(json& body, std::vector<Message>& out);

// The answer as a server-sent event, appended where it waits to be written: answers can be
// megabytes, and every copy on the way is one more of them held at once.
void append_answer_event(std::string& out, const json& id, const RpcOutcome& outcome);

// The key a session keeps a call under: the id's JSON text, so 1 and "1" differ.
std::string call_key(const json& id);

// The body of an HTTP error answer: a JSON-RPC error with a null id.
std::string error_body(int code, std::string_view message);

}  // namespace tasven::mcp::http
