#include "mcp_server/http/json_rpc.h"

#include "util/json_text.h"
#include "util/utf8.h"

namespace tasven::mcp::http {

namespace {

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A string as dump() writes it.
void append_compact_string(std::string& out, const std::string& text) {
  if (util::is_valid_utf8(text))
    util::append_json_string(out, text);
  else  // the printer's replacement of invalid bytes
    out += dump(json(text));
}

// `j` as dump() writes it, appended in place: answers can be megabytes of tool text, and
// their strings are copied in bulk here where the printer goes byte by byte.
void append_compact(std::string& out, const json& j) {
  switch (j.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_compact_string(out, it.key());
        out += ':';
        append_compact(out, it.value());
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& value : j) {
        if (!first) out += ',';
        first = false;
        append_compact(out, value);
      }
      out += ']';
      return;
    }
    case json::value_t::string:
      append_compact_string(out, j.get_ref<const std::string&>());
      return;
    case json::value_t::boolean:
      out += j.get<bool>() ? "true" : "false";
      return;
    case json::value_t::null:
      out += "null";
      return;
    case json::value_t::number_integer:
      out += std::to_string(j.get<int64_t>());
      return;
    case json::value_t::number_unsigned:
      out += std::to_string(j.get<uint64_t>());
      return;
    default:  // floating point and binary: the printer's own forms
      out += dump(j);
      return;
  }
}

}  // namespace

bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

bool decode_message(json& m, Message& out) {
  if (!m.is_object()) return false;
  auto version = m.find("jsonrpc");
  if (version == m.end() || *version != "2.0") return false;
  auto id = m.find("id");
  auto method = m.find("method");
  if (method == m.end()) {
    if (id == m.end() || (!m.contains("result") && !m.contains("error"))) return false;
    out.kind = Message::Kind::Response;
    return true;
  }
  if (!method->is_string()) return false;
  out.method = method->get<std::string>();
  if (auto params = m.find("params"); params != m.end()) {
    if (!params->is_object() && !params->is_array()) return false;
    out.params = std::move(*params);
  }
  if (id == m.end()) {
    out.kind = Message::Kind::Notification;
    return true;
  }
  if (!id->is_string() && !id->is_number()) return false;
  out.kind = Message::Kind::Request;
  out.id = *id;
  return true;
}

bool decode_body(json& body, std::vector<Message>& out) {
  if (!body.is_array()) {
    out.emplace_back();
    return decode_message(body, out.back());
  }
  if (body.empty()) return false;
  for (auto& m : body) {
    out.emplace_back();
    if (!decode_message(m, out.back())) return false;
  }
  return true;
}

void append_answer_event(std::string& out, const json& id, const RpcOutcome& outcome) {
  out += "event: message\ndata: ";
  out += R"({"jsonrpc":"2.0","id":)";
  append_compact(out, id);
  if (auto* result = std::get_if<json>(&outcome)) {
    out += R"(,"result":)";
    append_compact(out, *result);
    out += '}';
  } else {
    const auto& error = std::get<RpcError>(outcome);
    out += R"(,"error":{"code":)";
    out += std::to_string(error.code);
    out += R"(,"message":)";
    out += dump(json(error.message));
    out += "}}";
  }
  out += "\n\n";
}

std::string call_key(const json& id) { return dump(id); }

std::string error_body(int code, std::string_view message) {
  return R"({"jsonrpc":"2.0","error":{"code":)" + std::to_string(code) + R"(,"message":)" + dump(json(message)) +
         R"(},"id":null})";
}

}  // namespace tasven::mcp::http
