/*
 * Checks both directions of the JSON-RPC layer: decode_body turns a parsed body into messages or
 * refuses it whole, while append_answer_event and error_body turn outcomes back into text. Result
 * text must equal what the JSON library prints, and nesting_within judges depth on raw text,
 * without a parsed value. Expected output is mostly compared byte for byte, so key order and the
 * blank line that ends an event are part of what is tested.
 */
#include "mcp_server/http/json_rpc.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tasven::mcp::http {
namespace {

using Kind = Message::Kind;

// When kinds is set, both its length and its order must match, so a batch row lists one kind per
// member in input order.
struct DecodeCase {
  const char* name;
  const char* body;
  std::optional<std::vector<Kind>> kinds;  // none: the body is refused
};

TEST(JsonRpc, DecodesABodyIntoMessagesOrRefusesIt) {
  const DecodeCase cases[] = {
      {"request", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", std::vector{Kind::Request}},
      {"string id", R"({"jsonrpc":"2.0","id":"a","method":"ping","params":{}})", std::vector{Kind::Request}},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::vector{Kind::Notification}},
      {"client response", R"({"jsonrpc":"2.0","id":3,"result":{}})", std::vector{Kind::Response}},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"a"},{"jsonrpc":"2.0","method":"b"}])",
       std::vector{Kind::Request, Kind::Notification}},
      {"empty batch", "[]", std::nullopt},
      {"one bad member spoils the batch", R"([{"jsonrpc":"2.0","id":1,"method":"a"},{"id":2}])", std::nullopt},
      {"wrong version", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", std::nullopt},
      {"no version", R"({"id":1,"method":"ping"})", std::nullopt},
      {"method not a string", R"({"jsonrpc":"2.0","id":1,"method":7})", std::nullopt},
      {"params a string", R"({"jsonrpc":"2.0","id":1,"method":"a","params":"x"})", std::nullopt},
      {"id an object", R"({"jsonrpc":"2.0","id":{},"method":"a"})", std::nullopt},
      {"id null", R"({"jsonrpc":"2.0","id":null,"method":"a"})", std::nullopt},
      {"response without result or error", R"({"jsonrpc":"2.0","id":3})", std::nullopt},
      {"not an object", "7", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every body in the table is well-formed JSON, so a refusal can come only from decode_body
    // looking at the structure.
    json body = json::parse(c.body);
    std::vector<Message> out;
    bool ok = decode_body(body, out);
    ASSERT_EQ(ok, c.kinds.has_value());
    if (!ok) continue;
    // Fatal on purpose: the loop below indexes kinds by the size of out, and a longer out would
    // read past its end.
    ASSERT_EQ(out.size(), c.kinds->size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].kind, (*c.kinds)[i]) << "message " << i;
  }
}

TEST(JsonRpc, ARequestKeepsItsMethodIdAndParams) {
  json body = json::parse(R"({"jsonrpc":"2.0","id":"x-1","method":"tools/call","params":{"name":"read_pane"}})");
  std::vector<Message> out;
  ASSERT_TRUE(decode_body(body, out));
  EXPECT_EQ(out[0].method, "tools/call");
  EXPECT_EQ(out[0].id, json("x-1"));
  EXPECT_EQ(out[0].params, json::parse(R"({"name":"read_pane"})"));
}

TEST(JsonRpc, AnAnswerIsOneServerSentEvent) {
  struct Case {
    const char* name;
    json id;
    RpcOutcome outcome;
    const char* event;
  };
  const Case cases[] = {
      {"result", 4, json{{"ok", true}}, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{\"ok\":true}}\n\n"},
      {"error", "a", RpcError{-32601, "Method not found"},
       "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":\"a\",\"error\":{\"code\":-32601,\"message\":\"Method not "
       "found\"}}\n\n"},
      // Pane text may hold bytes that are not UTF-8: the answer replaces them instead of failing.
      {"invalid UTF-8", 1, json(std::string("a\xff")),
       "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"a\xEF\xBF\xBD\"}\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a filled buffer shows that the event is appended and earlier content is kept.
    std::string out = "before|";
    append_answer_event(out, c.id, c.outcome);
    EXPECT_EQ(out, std::string("before|") + c.event);
  }
}

// Results are written without the JSON printer, exactly as it prints them.
TEST(JsonRpc, AResultIsWrittenAsThePrinterWritesIt) {
  // The rows cover number limits at both ends of 64 bits, floats such as -0.0 and 3.0 that must
  // keep their fraction, control characters, broken UTF-8 in values and keys, and binary.
  const json results[] = {
      json::parse(R"({"content":[{"type":"text","text":"[\n  {\n    \"id\": \"pane-1\"\n  }\n]"}],"isError":false})"),
      json::parse(R"({"b":[1,-2,18446744073709551615,-9223372036854775808,0.5,1e300,-0.0,3.0],"a":{},"c":[],)"
                  R"("d":[null,true,false,[[]]],"\u00e9\u2014\ud83d\ude00":"tab\t\u0001\u007f\"\\/"})"),
      json(std::string("a\xff\xC3\x28 \xED\xA0\x80")),  // invalid UTF-8: replaced as the printer does
      json{{std::string("k\xfe"), std::string("\xF0\x9F\x98")}},
      json(2.5),
      json(nullptr),
      json::binary({1, 2, 3}),
  };
  for (const auto& result : results) {
    // By default dump throws on invalid UTF-8, so even this trace label has to ask for
    // replacement.
    SCOPED_TRACE(result.dump(-1, ' ', false, json::error_handler_t::replace));
    for (const json& id : {json(7), json("x\"\xff")}) {
      std::string out;
      append_answer_event(out, id, result);
      // The raw literal spans a real line break, which is the newline between the event and data
      // lines.
      EXPECT_EQ(out, R"(event: message
data: {"jsonrpc":"2.0","id":)" + id.dump(-1, ' ', false, json::error_handler_t::replace) +
                         R"(,"result":)" + result.dump(-1, ' ', false, json::error_handler_t::replace) + "}\n\n");
    }
  }
}

// Here id comes after error, while the event form puts it first; the text comparison pins that
// order.
TEST(JsonRpc, AnHttpErrorBodyIsAJsonRpcErrorWithANullId) {
  EXPECT_EQ(error_body(-32001, "Session not found"),
            R"({"jsonrpc":"2.0","error":{"code":-32001,"message":"Session not found"},"id":null})");
  // The message is JSON text, never pasted in raw.
  EXPECT_EQ(json::parse(error_body(-32000, "a \"quoted\"\nline")).at("error").at("message"), "a \"quoted\"\nline");
}

TEST(JsonRpc, NestingIsCountedOutsideStrings) {
  struct Case {
    const char* text;
    int limit;
    bool within;
  };
  // The limit is inclusive and both bracket kinds count: {"a":[{"b":[]}]} opens object, array,
  // object, array, so it passes at 4 and fails at 3. In the row with strings only the outer array
  // and the object count, giving 2; an escaped quote must not end the string, or the brackets
  // after it would count too.
  const Case cases[] = {
      {"[[[]]]", 3, true},      {"[[[[]]]]", 3, false},      {R"(["[[[[", {"a":"\"[["}])", 2, true},
      {R"({"a":[{"b":[]}]})", 4, true}, {R"({"a":[{"b":[]}]})", 3, false}, {"", 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(nesting_within(c.text, c.limit), c.within) << c.text << " limit " << c.limit;
}

}  // namespace
}  // namespace tasven::mcp::http
