// The request handler of one MCP session: the answers to each method, the published tools
// and their schemas, argument decoding and the tool-call boundary.
#include <gtest/gtest.h>

#include "mcp_server/handler.h"
#include "mcp_server/pane_fixture.h"

namespace tasven::mcp {
namespace {

using namespace std::chrono_literals;
using terminal::Clock;

// Each test drives a handler the way a session would, with a method name and its params, and gets
// back an RpcOutcome that holds either a JSON result or an RpcError. The helpers run the call to
// its end and unwrap the side the test expects. Both handlers work on the fixture's `state`, so a
// pane a test adds with put() is visible to them.
class Handler : public test::PaneFixture {
 protected:
  // The handler's return value is handed to the fixture's run(), which gives back the finished
  // outcome, so a test reads as plain sequential code. The origin is a default one, since these
  // tests don't depend on who sent the call.
  RpcOutcome ask(const RequestHandler& handler, const std::string& method, const json& params = json::object()) {
    return run(handler(method, params, CallOrigin{}));
  }
  RpcOutcome ask(const std::string& method, const json& params = json::object()) {
    return ask(pane_handler, method, params);
  }
  // ADD_FAILURE records the failure without leaving the function, so an error outcome still yields
  // a null json and the test goes on. That record matters where null is the expected answer, as
  // for the notifications: comparing values alone would let an error pass as a null result.
  static json result(const RpcOutcome& outcome) {
    if (auto* e = std::get_if<RpcError>(&outcome)) ADD_FAILURE() << "error " << e->code << ": " << e->message;
    return std::holds_alternative<json>(outcome) ? std::get<json>(outcome) : json();
  }
  // The mirror of result(): an unexpected result is recorded as a failure together with its
  // content, and a default RpcError lets the caller's checks on code and message run on.
  static RpcError error(const RpcOutcome& outcome) {
    if (std::holds_alternative<json>(outcome)) ADD_FAILURE() << "result " << std::get<json>(outcome).dump();
    return std::holds_alternative<RpcError>(outcome) ? std::get<RpcError>(outcome) : RpcError{};
  }
  // The one text of a tool result.
  static std::string tool_text(const RpcOutcome& outcome) {
    // The copy is not const on purpose: operator[] on a mutable json creates missing keys and
    // elements as null, so an outcome of the wrong shape fails the checks below instead of
    // breaking the lookup. The check of "type" also turns a missing first element into an object,
    // which value() needs, as it throws on null.
    json r = result(outcome);
    EXPECT_EQ(r["isError"], false);
    EXPECT_EQ(r["content"].size(), 1u);
    EXPECT_EQ(r["content"][0]["type"], "text");
    return r["content"][0].value("text", "");
  }
  // Without `arguments` the key is left out altogether, which is a different request from one that
  // carries null or an empty object.
  static json call(const std::string& name, std::optional<json> arguments = std::nullopt) {
    json p{{"name", name}};
    if (arguments) p["arguments"] = *arguments;
    return p;
  }

  // The caller is pane-1 of tab T. The tests below rely on it: it is the id whoami returns, the
  // name in the "[From pane-1]" prefix, and the pane that send_to_pane refuses as the caller's
  // own.
  RequestHandler pane_handler = make_pane_handler_factory("T::pane-1", state)();
  // No pane id makes this the global server, which belongs to no pane.
  RequestHandler global_handler = make_pane_handler_factory(std::nullopt, state)();
};

TEST_F(Handler, InitializeAnswersOurVersionWhateverTheClientAsks) {
  // The version asked for differs from the one in the expected answer, so a handler that echoed
  // the client's version would fail.
  json params{{"protocolVersion", "2099-01-01"}, {"capabilities", json::object()},
              {"clientInfo", {{"name", "t"}, {"version", "1"}}}};
  // The whole object is compared, so an added, missing or reworded field fails, the instructions
  // text included.
  EXPECT_EQ(result(ask("initialize", params)),
            (json{{"protocolVersion", "2024-11-05"},
                  {"capabilities", {{"tools", json::object()}}},
                  {"serverInfo", {{"name", "tasven-cli"}, {"version", TASVEN_VERSION}}},
                  {"instructions",
                   "Tasven-CLI multi-agent MCP server. Tools: list_panes, send_to_pane, read_pane. Use these to "
                   "coordinate ACROSS different CLIs (Claude/Codex/Gemini/OpenCode). For intra-CLI parallelism, "
                   "prefer your native subagent SDK (Agent Teams / app-server / TaskTool). See CLAUDE.md / AGENTS.md "
                   "/ GEMINI.md in the workspace root for full protocol."}}));
}

TEST_F(Handler, OtherMethods) {
  // The expected answers are complete values. A list method with nothing to offer answers with an
  // empty array under its own key, and a notification yields null rather than an empty object.
  struct Case {
    std::string method;
    json answer;
  } answers[] = {
      {"ping", json::object()},
      {"completion/complete", {{"completion", {{"values", json::array()}}}}},
      {"prompts/list", {{"prompts", json::array()}}},
      {"resources/list", {{"resources", json::array()}}},
      {"resources/templates/list", {{"resourceTemplates", json::array()}}},
      {"notifications/initialized", json()},
      {"notifications/cancelled", json()},
  };
  for (const auto& c : answers) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(result(ask(c.method)), c.answer);
  }
  // These methods are refused with JSON-RPC's "method not found" code, and the message is the bare
  // method name with no wording around it.
  for (std::string method : {"logging/setLevel", "prompts/get", "resources/read", "resources/subscribe",
                             "resources/unsubscribe", "sampling/createMessage"}) {
    SCOPED_TRACE(method);
    auto e = error(ask(method));
    EXPECT_EQ(e.code, -32601);
    EXPECT_EQ(e.message, method);
  }
}

// The published descriptors, as a client receives them.
const char* kExpectedTools = R"json([
  {"name": "whoami",
   "description": "Return the caller's identity. Two modes: (1) when this MCP server was spawned for a specific pane (intra-Tasven-CLI sentinel mode), returns `{ pane_id: \"pane-N\" }` \u2014 that's the id you pass as `from` in [TASVEN-DONE] markers. (2) when this MCP server is the global Hyper-Agent admin endpoint (used by external orchestrators like OpenClaw / Hermes Agent), returns `{ role: \"admin\", scope: \"all-panes\" }` \u2014 meaning you can see and dispatch to every pane across every tab in this Tasven-CLI instance.",
   "inputSchema": {"type": "object", "properties": {}}},
  {"name": "list_panes",
   "description": "List panes. Default scope is the caller's own multi-agent Tab \u2014 cross-Tab panes are filtered out. EXCEPTION: when called via the global Hyper-Agent admin endpoint (whoami \u2192 role=admin), this returns ALL panes across ALL tabs in the Tasven-CLI instance \u2014 that's the 'super admin' scope used by OpenClaw / Hermes Agent. Each row has id, title, cli, state (empty/idle/busy/terminated). Use this to discover what peers exist before calling send_to_pane.",
   "inputSchema": {"type": "object", "properties": {}}},
  {"name": "send_to_pane",
   "description": "Send text to a pane's stdin and (by default) wait for the CLI to idle. From the target pane's POV the input is indistinguishable from human typing \u2014 no special framing, no source flag. A carriage return is auto-appended (set submit=false to disable). wait=true (default) blocks until idle or timeout (default 600s) and returns the new output. wait=false returns immediately; poll read_pane later for long tasks. Self-dispatch is rejected. Per-pane sentinel mode is restricted to the caller's own tab; the global Hyper-Agent admin endpoint can dispatch to any pane in any tab.",
   "inputSchema": {
     "$schema": "http://json-schema.org/draft-07/schema#",
     "title": "SendToPaneArgs",
     "type": "object",
     "required": ["id", "text"],
     "properties": {
       "id": {"type": "string", "description": "Target pane. **Use the short form** (`pane-1`, `pane-2`, \u2026) \u2014\nit's what the `pane` field of `list_panes()` returns and keeps\nthe rendered tool call short enough to display cleanly inside\na 25%-width grid pane. The full id (`<tab_id>::pane-2`) and a\nbare digit (`2`) are also accepted for back-compat. Must not\nresolve to the caller's own pane."},
       "text": {"type": "string", "description": "Text to inject into the target pane's stdin."},
       "timeout_sec": {"type": "integer", "format": "uint64", "minimum": 0, "nullable": true, "description": "Seconds to wait for idle if wait=true. Default 600, max 3600."},
       "wait": {"type": "boolean", "nullable": true, "description": "If true, block until pane is idle or timeout (default). If false,\nreturn immediately with job_id; caller polls via read_pane later."},
       "submit": {"type": "boolean", "nullable": true, "description": "If true (default), auto-append `\\r` unless `text` already ends with\na newline. Set false when you need to type without submitting (e.g.\ninserting template text for the user to finish editing)."}
     }}},
  {"name": "read_pane",
   "description": "Read the most recent output lines from another pane. Useful after a send_to_pane(wait=false) long task, to check progress or pull final output. Returns plain text (ANSI stripped) and an is_idle flag.",
   "inputSchema": {
     "$schema": "http://json-schema.org/draft-07/schema#",
     "title": "ReadPaneArgs",
     "type": "object",
     "required": ["id"],
     "properties": {
       "id": {"type": "string", "description": "Target pane. Same conventions as `send_to_pane`: short form\n(`pane-1`) preferred, full id and bare digit also accepted."},
       "last_n_lines": {"type": "integer", "format": "uint", "minimum": 0, "nullable": true, "description": "Max recent lines to return. Default 200, max 2000."}
     }}}
])json";

TEST_F(Handler, BothKindsOfServerPublishTheSameFourToolsExactly) {
  // Indexing the tools by name makes the comparison independent of the order they are published
  // in. The absence of nextCursor means that the list came in one page, so a client has no reason
  // to ask for more.
  auto by_name = [](const json& answer) {
    EXPECT_FALSE(answer.contains("nextCursor"));
    std::map<std::string, json> tools;
    for (const auto& t : answer.at("tools")) tools[t.at("name")] = t;
    return tools;
  };
  std::map<std::string, json> expected;
  for (const auto& t : json::parse(kExpectedTools)) expected[t.at("name")] = t;
  auto pane = by_name(result(ask(pane_handler, "tools/list")));
  auto global = by_name(result(ask(global_handler, "tools/list")));
  // The size has to be checked before the loop: pane[name] inserts a null entry for a missing
  // tool, which would make the map grow. It also catches an extra tool, which the loop over the
  // expected names would not notice.
  EXPECT_EQ(pane.size(), 4u);
  for (const auto& [name, t] : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pane[name], t);
    EXPECT_EQ(global[name], t);
  }
}

TEST_F(Handler, UnknownToolsAreInvalidParams) {
  // Names must match exactly: a change of case, a trailing space, a hyphen for the underscore and
  // an empty name are all refused. The code is the one for invalid params, not for an unknown
  // method, because tools/call itself exists.
  for (std::string name : {"WhoAmI", "whoami ", "read-pane", ""}) {
    SCOPED_TRACE(name);
    auto e = error(ask("tools/call", call(name)));
    EXPECT_EQ(e.code, -32602);
    EXPECT_EQ(e.message, "tool not found");
  }
}

// The decoders are called directly, without a handler or a pane. The two large timeouts mark the
// edge of the range: 18446744073709551615 is 2^64 - 1 and still parses as an unsigned integer,
// while one more no longer fits, so the JSON parser turns it into a floating point number and the
// decoder refuses it as such.
TEST_F(Handler, DecodingArguments) {
  struct Case {
    const char* name;
    bool send;               // send_to_pane, else read_pane
    const char* arguments;   // nullptr: absent
    const char* error_part;  // nullptr: decodes
  } cases[] = {
      {"read: absent arguments miss id", false, nullptr, "missing field `id`"},
      {"read: null id is missing", false, R"({"id": null})", "missing field `id`"},
      {"read: number id", false, R"({"id": 2})", "invalid type: integer `2`, expected a string"},
      {"read: null count is absent", false, R"({"id": "pane-2", "last_n_lines": null})", nullptr},
      {"read: extra keys ignored", false, R"({"id": "pane-2", "colour": "red"})", nullptr},
      {"read: negative count", false, R"({"id": "p", "last_n_lines": -1})", "invalid value: integer `-1`"},
      {"read: fractional count", false, R"({"id": "p", "last_n_lines": 5.0})", "floating point `5.0`"},
      {"read: count as text", false, R"({"id": "p", "last_n_lines": "5"})", "string \"5\""},
      {"read: arguments not an object", false, R"(["pane-2"])", "expected struct ReadPaneArgs"},
      {"send: minimal", true, R"({"id": "pane-2", "text": "hi"})", nullptr},
      {"send: missing text", true, R"({"id": "pane-2"})", "missing field `text`"},
      {"send: largest timeout", true, R"({"id": "p", "text": "", "timeout_sec": 18446744073709551615})", nullptr},
      {"send: timeout beyond u64", true, R"({"id": "p", "text": "", "timeout_sec": 18446744073709551616})",
       "floating point"},
      {"send: negative timeout", true, R"({"id": "p", "text": "", "timeout_sec": -1})", "expected u64"},
      {"send: timeout as text", true, R"({"id": "p", "text": "", "timeout_sec": "5"})", "expected u64"},
      {"send: number for a boolean", true, R"({"id": "p", "text": "", "wait": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {"send: null booleans are absent", true, R"({"id": "p", "text": "", "wait": null, "submit": null})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `args` owns the parsed value and must outlive the decoding, since only a pointer to it is
    // passed on. A null pointer stands for a call without arguments, which is not the same as a
    // JSON null.
    std::optional<json> args = c.arguments ? std::optional(json::parse(c.arguments)) : std::nullopt;
    const json* arg_ptr = args ? &*args : nullptr;
    // Both decoders return different types, so their outcome is reduced to an optional error text
    // that the checks below can share.
    std::optional<std::string> err;
    if (c.send) {
      auto d = decode_send_to_pane_args(arg_ptr);
      if (!d) err = d.error();
    } else {
      auto d = decode_read_pane_args(arg_ptr);
      if (!d) err = d.error();
    }
    if (!c.error_part) {
      // Reading *err is fine here although it is empty on success: gtest evaluates the streamed
      // message only when the expectation fails.
      EXPECT_FALSE(err) << *err;
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err->find(c.error_part), std::string::npos) << *err;
    }
  }
  // The cast gives the temporary an address to pass. It lives until the end of this full
  // expression, so the pointer is valid during the call but not after it. The three optional
  // fields are then checked to hold the values given, not merely to have decoded.
  auto decoded = decode_send_to_pane_args(
      &static_cast<const json&>(json::parse(R"({"id":"a","text":"b","timeout_sec":7,"wait":false,"submit":true})")));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->timeout_sec, 7u);
  EXPECT_EQ(decoded->wait, false);
  EXPECT_EQ(decoded->submit, true);
}

TEST_F(Handler, UndecodableArgumentsAreInvalidParamsAndRunNothing) {
  test::PtyProbe probe;
  // The target pane exists, so the empty probe at the end shows that the refused arguments stopped
  // the send, not a missing pane.
  put("T::pane-2", test::make_session({}, probe.writer()));
  auto e = error(ask("tools/call", call("read_pane")));
  EXPECT_EQ(e.code, -32602);
  EXPECT_TRUE(e.message.starts_with("failed to deserialize parameters: ")) << e.message;
  EXPECT_NE(e.message.find("`id`"), std::string::npos) << e.message;

  // The id and text are good and only the timeout is wrong, which shows that the arguments are
  // decoded as a whole before anything is typed into the pane.
  e = error(ask("tools/call", call("send_to_pane", json{{"id", "pane-2"}, {"text", "x"}, {"timeout_sec", -1}})));
  EXPECT_EQ(e.code, -32602);
  EXPECT_TRUE(e.message.starts_with("failed to deserialize parameters: ")) << e.message;
  EXPECT_EQ(probe.seen_through_marker(), "");
}

TEST_F(Handler, ToolCallsRunTheBodies) {
  test::PtyProbe probe;
  put("T::pane-2", test::make_session({.tool = "codex", .entries = {"hello\n"}}, probe.writer()));
  // whoami takes no arguments, and an unknown key given to it is ignored.
  EXPECT_EQ(tool_text(ask("tools/call", call("whoami", json{{"anything", 1}}))), "{\n  \"pane_id\": \"pane-1\"\n}");
  EXPECT_EQ(json::parse(tool_text(ask("tools/call", call("list_panes"))))[0]["cli"], "codex");
  // The bare digit "2" finds T::pane-2 in the caller's tab, a null count is taken as absent, and
  // the entry "hello\n" comes back without its line end.
  EXPECT_EQ(tool_text(ask("tools/call", call("read_pane", json{{"id", "2"}, {"last_n_lines", nullptr}}))),
            "{\n  \"is_idle\": true,\n  \"output\": \"hello\"\n}");
  // Failures are tool results, not errors; an extra key is ignored.
  EXPECT_EQ(tool_text(ask("tools/call", call("send_to_pane", json{{"id", "9"}, {"text", "x"}, {"extra", true}}))),
            R"x({"error":"pane not found: pane-9 is not open (it was closed, or never started)","status":"failed"})x");
  // The short form is resolved before the comparison with the caller: "pane-1" is sent, and the
  // refusal names "T::pane-1".
  EXPECT_EQ(tool_text(ask("tools/call", call("send_to_pane", json{{"id", "pane-1"}, {"text", "x"}}))),
            R"({"error":"cannot send_to_pane to self","self_pane_id":"T::pane-1","status":"failed"})");
}

TEST_F(Handler, ACancelledToolCallEndsPromptly) {
  // With the tool's own pauses the call would wait up to ten minutes for a busy pane.
  test::PtyProbe probe;
  // The "working" status keeps the pane busy, so the call, which waits by default, would not end
  // by itself soon.
  put("T::pane-2", test::make_session({.status = "working"}, probe.writer()));
  // The callback is set before the call because ask() returns only once the call has ended. It
  // cancels when the carriage return arrives, which is the last thing written, so the text has
  // been submitted by then and the cancellation can't cut it short.
  probe.on_data([this](const std::string& seen) {
    if (seen.find('\r') != std::string::npos) cancel();
  });
  auto e = error(ask("tools/call", call("send_to_pane", json{{"id", "pane-2"}, {"text", "work"}})));
  EXPECT_EQ(e.code, kRequestCancelled);
  // "work" arrives with the sender's prefix in front and the carriage return added behind, and
  // nothing more is written after the cancellation.
  EXPECT_EQ(probe.seen_through_marker(), "[From pane-1] work\r");
}

TEST_F(Handler, EachSessionGetsItsOwnHandlerOverTheSameState) {
  auto factory = make_pane_handler_factory("T::pane-3", state);
  auto a = factory();
  auto b = factory();
  // The pane is added after both handlers were made, so they can find it only by looking at the
  // shared state during the call, not at a copy taken when they were created.
  put("T::pane-2", test::make_session({.entries = {"shared\n"}}));
  for (auto* h : {&a, &b}) {
    EXPECT_EQ(json::parse(tool_text(ask(*h, "tools/call", call("read_pane", json{{"id", "2"}}))))["output"],
              "shared");
  }
}

}  // namespace
}  // namespace tasven::mcp
