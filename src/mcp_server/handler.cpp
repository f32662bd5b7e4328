/*
 * Answers the JSON-RPC requests of MCP sessions and runs the pane tools behind tools/call. The
 * factory at the end makes one handler per session; each request then passes through
 * handle_mcp_request, which picks an answer by method name, and tool calls go on through call_tool
 * to a routine from a fixed table. A routine decodes its arguments, awaits the pane tool and wraps
 * the returned text as a result. Bad arguments travel back as error values, while exceptions are
 * turned into error outcomes in handle_mcp_request. The sessions of one factory share a single
 * constant server state.
 */
#include "mcp_server/handler.h"

#include <atomic>
#include <map>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "mcp_server/calling_pane.h"
#include "mcp_server/http/http_ending.h"
#include "util/describe_json.h"
#include "util/file_text.h"

namespace tasven::mcp {

namespace {

// Added by the call routines, not by the decoders. A read_pane call with arguments {} answers code
// -32602 and "failed to deserialize parameters: missing field `id`".
constexpr const char* kDecodePrefix = "failed to deserialize parameters: ";

// ---- argument decoding --------------------------------------------------------------------

Failure type_error(const std::string& field, const json& v, const std::string& expected) {
  return fail("invalid type: " + util::describe_json_value(v) + ", expected " + expected + " (field `" + field + "`)");
}

// The object to read fields from, or why there is none.
Expected<const json*> fields_of(const json* arguments, const char* record) {
  // Static because its address is returned: absent arguments then take the same path as {}, and
  // required fields are reported missing one by one.
  static const json empty = json::object();
  if (!arguments || arguments->is_null()) return &empty;
  if (!arguments->is_object()) return fail("invalid type: " + util::describe_json_value(*arguments) + ", expected struct " + record);
  // Borrowed from the caller, so the arguments must outlive the decoding. The decoders copy out
  // what they keep.
  return arguments;
}

// The field, or nullptr when it is absent or null.
const json* field(const json& object, const char* name) {
  // Null counts as absent for required fields too: {"id": null} is reported as a missing field,
  // not as a wrong type, and {"wait": null} leaves the option unset.
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// For required fields. An empty string is accepted, and `out` is written only on success.
Status read_string(const json& object, const char* name, std::string& out) {
  const json* v = field(object, name);
  if (!v) return fail(std::string("missing field `") + name + "`");
  if (!v->is_string()) return type_error(name, *v, "a string");
  out = v->get<std::string>();
  return Status::success();
}

// For optional fields: absence is a success that leaves `out` as it was. No upper limit is applied
// here, and `expected` serves only the error text.
Status read_uint(const json& object, const char* name, const char* expected, std::optional<uint64_t>& out) {
  const json* v = field(object, name);
  if (!v) return Status::success();
  // The JSON parser stores a literal without a sign, such as 200, as unsigned. This test must come
  // before the next one, because is_number_integer is true for unsigned values as well.
  if (v->is_number_unsigned()) {
    out = v->get<uint64_t>();
    return Status::success();
  }
  if (v->is_number_integer())  // negative
    return fail("invalid value: " + util::describe_json_value(*v) + ", expected " + expected + " (field `" + name + "`)");
  // Fractions land here with strings and other kinds: 5.0 is a floating-point value to the parser
  // and is refused although it is whole.
  return type_error(name, *v, expected);
}

// Strict: 1 or "true" is a type error. The optional keeps "not given" apart from an explicit
// false, so the tool can apply its own default.
Status read_bool(const json& object, const char* name, std::optional<bool>& out) {
  const json* v = field(object, name);
  if (!v) return Status::success();
  if (!v->is_boolean()) return type_error(name, *v, "a boolean");
  out = v->get<bool>();
  return Status::success();
}

// ---- tool results and the registry --------------------------------------------------------

// {"content": [{"type": "text", "text": text}], "isError": false}, built member by member: the
// result of nearly every call, where initializer lists would copy and inspect each level.
json text_result(std::string text) {
  json item(json::value_t::object);
  // A reference into `item`, so both fields must be in place before `item` is moved into the array
  // below.
  auto& item_fields = item.get_ref<json::object_t&>();
  item_fields.emplace("type", "text");
  item_fields.emplace("text", std::move(text));
  json content(json::value_t::array);
  content.get_ref<json::array_t&>().push_back(std::move(item));
  json result(json::value_t::object);
  auto& fields = result.get_ref<json::object_t&>();
  fields.emplace("content", std::move(content));
  fields.emplace("isError", false);
  return result;
}

using ServerHandle = std::shared_ptr<const McpPaneServer>;
using CallRoutine = asio::awaitable<RpcOutcome> (*)(ServerHandle, const json* arguments, const CallOrigin& origin);

// It waits for nothing, but is a coroutine so that it fits CallRoutine and can sit in the same
// table as the tools that do wait.
asio::awaitable<RpcOutcome> call_whoami(ServerHandle server, const json*, const CallOrigin&) {
  co_return text_result(whoami(*server));
}

asio::awaitable<RpcOutcome> call_list_panes(ServerHandle server, const json*, const CallOrigin&) {
  std::string text = co_await list_panes(*server);
  co_return text_result(std::move(text));
}

asio::awaitable<RpcOutcome> call_read_pane(ServerHandle server, const json* arguments, const CallOrigin&) {
  auto args = decode_read_pane_args(arguments);
  if (!args) co_return RpcError{kInvalidParams, kDecodePrefix + args.error()};
  // read_pane gets a reference to the server; the `server` parameter, held in this coroutine's
  // frame, keeps the object alive while the read is suspended.
  std::string text = co_await read_pane(*server, std::move(*args));
  co_return text_result(std::move(text));
}

asio::awaitable<RpcOutcome> call_send_to_pane(ServerHandle server, const json* arguments, const CallOrigin& origin) {
  auto args = decode_send_to_pane_args(arguments);
  if (!args) co_return RpcError{kInvalidParams, kDecodePrefix + args.error()};
  // A copy, because the session's server is constant and shared by its concurrent calls, whereas
  // waiting_pane belongs to this call alone.
  McpPaneServer caller = *server;
  // A caller of the global server may run inside a pane, which then waits on this call.
  if (!server->pane_id && origin.socket) {
    // Copies of the map handle and the socket pointer go along, since the search runs on another
    // thread: the descriptor stays open until it ends, even if the connection closes first.
    auto find = [map = server->state->session_map, socket = origin.socket] {
      return pane_holding_peer(map, socket->get());
    };
    // The coroutine is suspended while the pool searches, so the connection's strand stays free,
    // and the send below starts only once the caller's pane has been looked up.
    caller.waiting_pane = co_await util::run_on_pool(server->state->blocking, std::move(find));
  }
  SendTimings timings;
  std::string text = co_await send_to_pane(std::move(caller), std::move(*args), timings);
  co_return text_result(std::move(text));
}

// Every session's registry holds the same four tools and never changes, so one table serves
// all of them.
const std::map<std::string, CallRoutine>& tool_routines() {
  // The names must match those in build_tool_descriptors: a tool listed only there is advertised
  // but answers "tool not found", and one listed only here runs without being announced.
  static const std::map<std::string, CallRoutine> routines{
      {"whoami", &call_whoami},
      {"list_panes", &call_list_panes},
      {"send_to_pane", &call_send_to_pane},
      {"read_pane", &call_read_pane},
  };
  return routines;
}

json empty_object_schema() { return json{{"type", "object"}, {"properties", json::object()}}; }

json string_property(const char* description) { return json{{"type", "string"}, {"description", description}}; }

// `nullable` tells clients what field() already does: an explicit null is the same as leaving the
// option out.
json optional_bool_property(const char* description) {
  return json{{"type", "boolean"}, {"nullable", true}, {"description", description}};
}

// The minimum of 0 mirrors read_uint, which refuses negative numbers. `format` is information for
// the client and takes no part in decoding.
json optional_uint_property(const char* format, const char* description) {
  return json{{"type", "integer"}, {"format", format}, {"minimum", 0}, {"nullable", true}, {"description", description}};
}

json record_schema(const char* title, json properties, json required) {
  return json{{"$schema", "http://json-schema.org/draft-07/schema#"},
              {"title", title},
              {"type", "object"},
              {"properties", std::move(properties)},
              {"required", std::move(required)}};
}

// The schemas only inform the client; nothing here checks a call against them. Property names and
// `required` must therefore be kept in step with the decoders, where `id` and `text` go through
// read_string and the rest are optional.
json build_tool_descriptors() {
  const json send_schema = record_schema(
      "SendToPaneArgs",
      json{
          {"id", string_property(
                     "Target pane. **Use the short form** (`pane-1`, `pane-2`, \u2026) \u2014\n"
                     "it's what the `pane` field of `list_panes()` returns and keeps\n"
                     "the rendered tool call short enough to display cleanly inside\n"
                     "a 25%-width grid pane. The full id (`<tab_id>::pane-2`) and a\n"
                     "bare digit (`2`) are also accepted for back-compat. Must not\n"
                     "resolve to the caller's own pane.")},
          {"text", string_property("Text to inject into the target pane's stdin.")},
          {"timeout_sec",
           optional_uint_property("uint64", "Seconds to wait for idle if wait=true. Default 600, max 3600.")},
          {"wait", optional_bool_property("If true, block until pane is idle or timeout (default). If false,\n"
                                          "return immediately with job_id; caller polls via read_pane later.")},
          {"submit", optional_bool_property(
                         "If true (default), auto-append `\\r` unless `text` already ends with\n"
                         "a newline. Set false when you need to type without submitting (e.g.\n"
                         "inserting template text for the user to finish editing).")},
      },
      json::array({"id", "text"}));
  const json read_schema = record_schema(
      "ReadPaneArgs",
      json{
          {"id", string_property("Target pane. Same conventions as `send_to_pane`: short form\n"
                                 "(`pane-1`) preferred, full id and bare digit also accepted.")},
          {"last_n_lines", optional_uint_property("uint", "Max recent lines to return. Default 200, max 2000.")},
      },
      json::array({"id"}));

  auto tool = [](const char* name, const char* description, json schema) {
    return json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
  };
  // An array, so clients see the tools in the order they are pushed here, unlike the routine
  // table, which is sorted by name.
  json tools = json::array();
  tools.push_back(tool(
      "whoami",
      "Return the caller's identity. Two modes: (1) when this MCP server was spawned for a specific pane "
      "(intra-Tasven-CLI sentinel mode), returns `{ pane_id: \"pane-N\" }` \u2014 that's the id you pass as `from` "
      "in [TASVEN-DONE] markers. (2) when this MCP server is the global Hyper-Agent admin endpoint (used by external "
      "orchestrators like OpenClaw / Hermes Agent), returns `{ role: \"admin\", scope: \"all-panes\" }` \u2014 "
      "meaning you can see and dispatch to every pane across every tab in this Tasven-CLI instance.",
      empty_object_schema()));
  tools.push_back(tool(
      "list_panes",
      "List panes. Default scope is the caller's own multi-agent Tab \u2014 cross-Tab panes are filtered out. "
      "EXCEPTION: when called via the global Hyper-Agent admin endpoint (whoami \u2192 role=admin), this returns ALL "
      "panes across ALL tabs in the Tasven-CLI instance \u2014 that's the 'super admin' scope used by OpenClaw / "
      "Hermes Agent. Each row has id, title, cli, state (empty/idle/busy/terminated). Use this to discover what "
      "peers exist before calling send_to_pane.",
      empty_object_schema()));
  tools.push_back(tool(
      "send_to_pane",
      "Send text to a pane's stdin and (by default) wait for the CLI to idle. From the target pane's POV the input "
      "is indistinguishable from human typing \u2014 no special framing, no source flag. A carriage return is "
      "auto-appended (set submit=false to disable). wait=true (default) blocks until idle or timeout (default 600s) "
      "and returns the new output. wait=false returns immediately; poll read_pane later for long tasks. "
      "Self-dispatch is rejected. Per-pane sentinel mode is restricted to the caller's own tab; the global "
      "Hyper-Agent admin endpoint can dispatch to any pane in any tab.",
      send_schema));
  tools.push_back(tool("read_pane",
                       "Read the most recent output lines from another pane. Useful after a "
                       "send_to_pane(wait=false) long task, to check progress or pull final output. Returns plain "
                       "text (ANSI stripped) and an is_idle flag.",
                       read_schema));
  return json{{"tools", std::move(tools)}};
}

// Takes no request parameters, so every client gets the same version and capabilities. Only tools
// are announced.
json initialize_result() {
  return json{{"protocolVersion", kProtocolVersion},
              {"capabilities", json{{"tools", json::object()}}},
              {"serverInfo", json{{"name", "tasven-cli"}, {"version", TASVEN_VERSION}}},
              {"instructions", server_instructions()}};
}

asio::awaitable<RpcOutcome> call_tool(ServerHandle server, const json& params, const CallOrigin& origin) {
  // Params may be an array or null, hence the check before the look-up. A missing, null,
  // non-string or unknown name gets the same answer.
  const json* name = params.is_object() ? field(params, "name") : nullptr;
  if (!name || !name->is_string()) co_return RpcError{kInvalidParams, "tool not found"};
  auto it = tool_routines().find(name->get<std::string>());
  if (it == tool_routines().end()) co_return RpcError{kInvalidParams, "tool not found"};
  // Points into `params`, which lives in the frame of handle_mcp_request. That frame waits for
  // this call, so the pointer stays valid across every suspension of the routine.
  const json* arguments = field(params, "arguments");
  co_return co_await it->second(std::move(server), arguments, origin);
}

}  // namespace

const std::string& server_instructions() {
  static const std::string text =
      "Tasven-CLI multi-agent MCP server. Tools: list_panes, send_to_pane, read_pane. Use these to coordinate ACROSS "
      "different CLIs (Claude/Codex/Gemini/OpenCode). For intra-CLI parallelism, prefer your native subagent SDK "
      "(Agent Teams / app-server / TaskTool). See CLAUDE.md / AGENTS.md / GEMINI.md in the workspace root for full "
      "protocol.";
  return text;
}

const json& tool_descriptors() {
  static const json descriptors = build_tool_descriptors();
  return descriptors;
}

Expected<ReadPaneArgs> decode_read_pane_args(const json* arguments) {
  auto object = fields_of(arguments, "ReadPaneArgs");
  if (!object) return fail(object.error());
  ReadPaneArgs args;
  // The first star opens the Expected, the second follows the pointer inside it. {"id": "pane-2",
  // "last_n_lines": 50, "x": 1} gives pane-2 and 50, and x is never looked at.
  if (auto s = read_string(**object, "id", args.id); !s) return fail(s.error());
  if (auto s = read_uint(**object, "last_n_lines", "usize", args.last_n_lines); !s) return fail(s.error());
  return args;
}

Expected<SendToPaneArgs> decode_send_to_pane_args(const json* arguments) {
  auto object = fields_of(arguments, "SendToPaneArgs");
  if (!object) return fail(object.error());
  SendToPaneArgs args;
  const json& o = **object;
  // A braced list is evaluated from left to right and completely, so all five fields are read
  // before the first status is tested. The error reported is the first in this order: {"text": 5}
  // complains about the missing `id`, not about the type of `text`.
  for (Status s : {read_string(o, "id", args.id), read_string(o, "text", args.text),
                   read_uint(o, "timeout_sec", "u64", args.timeout_sec), read_bool(o, "wait", args.wait),
                   read_bool(o, "submit", args.submit)})
    if (!s) return fail(s.error());
  return args;
}

// Parameters are taken by value so that the coroutine frame owns them: the caller's originals may
// be gone by the time a suspended call resumes.
asio::awaitable<RpcOutcome> handle_mcp_request(std::shared_ptr<const McpPaneServer> server, std::string method,
                                               json params, CallOrigin origin) {
  // Filled by every branch below or by a catch clause, which is what makes the dereference at the
  // end valid. A new branch must assign it too.
  std::optional<RpcOutcome> outcome;
  try {
    if (method.starts_with("notifications/")) {
      outcome = json();  // nothing to answer
    } else if (method == "initialize") {
      outcome = initialize_result();
    } else if (method == "tools/list") {
      // Copies the shared table. The outcome is moved out at the end, and the static original must
      // stay whole for later requests.
      outcome = tool_descriptors();
    } else if (method == "tools/call") {
      outcome = co_await call_tool(std::move(server), params, origin);
    } else if (method == "ping") {
      outcome = json::object();
    } else if (method == "completion/complete") {
      outcome = json{{"completion", json{{"values", json::array()}}}};
    } else if (method == "prompts/list") {
      outcome = json{{"prompts", json::array()}};
    } else if (method == "resources/list") {
      outcome = json{{"resources", json::array()}};
    } else if (method == "resources/templates/list") {
      outcome = json{{"resourceTemplates", json::array()}};
    } else {
      // logging/setLevel, prompts/get, resources/read, resources/subscribe and
      // resources/unsubscribe among them: nothing of the kind is offered.
      outcome = RpcError{kMethodNotFound, method};
    }
  } catch (const boost::system::system_error& e) {
    // Cancellation reaches a waiting coroutine as this error code. The clause has to precede the
    // std::exception one, its base class, or a cancelled call would be reported as an internal
    // error.
    if (e.code() == asio::error::operation_aborted)
      outcome = RpcError{kRequestCancelled, "request cancelled"};
    else
      outcome = RpcError{kInternalError, e.what()};
  } catch (const std::exception& e) {
    outcome = RpcError{kInternalError, e.what()};
  }
  // Without the move the outcome would be copied, since a dereferenced optional is not moved from
  // implicitly, and a pane's text can be large.
  co_return std::move(*outcome);
}

std::shared_ptr<const McpServerState> make_server_state(terminal::SessionMapHandle map, asio::thread_pool& blocking,
                                                        asio::thread_pool& readers) {
  // Members are initialised by position, so this list depends on their order in McpServerState.
  // Both pools are held by address and must outlive the state.
  McpServerState state{std::move(map), &blocking, std::make_shared<PaneReadings>(readers, PaneReadings::Bounds{}),
                       std::make_shared<HandOverQueues>()};
  // Set while the state is still a mutable local; from the next line on it is shared as constant.
  state.ending = std::make_shared<http::ServerEnding>();
  return std::make_shared<const McpServerState>(std::move(state));
}

HandlerFactory make_pane_handler_factory(std::optional<std::string> pane_id,
                                         std::shared_ptr<const McpServerState> state) {
  // Held by pointer because an atomic cannot be copied: copies of the factory then count on
  // together and no two sessions get the same number.
  auto sessions = std::make_shared<std::atomic<uint64_t>>(0);
  return [pane_id = std::move(pane_id), state = std::move(state), sessions]() -> RequestHandler {
    // Only sessions without a pane use up a number, so the first two are "session 1" and "session
    // 2". With a pane id of pane-3 the name is "pane pane-3" for each session.
    std::string client = pane_id ? "pane " + *pane_id : "session " + std::to_string(++*sessions);
    // One constant server object per session, shared by all its calls.
    auto server = std::make_shared<const McpPaneServer>(McpPaneServer{pane_id, state, std::move(client)});
    // Not a coroutine itself: the returned awaitable owns copies of everything it uses, so
    // it does not depend on this function object staying alive.
    return [server](const std::string& method, const json& params, const CallOrigin& origin) {
      return handle_mcp_request(server, method, params, origin);
    };
  };
}

}  // namespace tasven::mcp
