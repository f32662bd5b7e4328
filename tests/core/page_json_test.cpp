// The page bridge's JSON: byte arrays travel as one binary value in both directions, and
// everything else reads and writes exactly as the ordinary parser and dump() would.
#include "core/page_json.h"

#include <gtest/gtest.h>

#include "server/dispatcher.h"
#include "support/dispatch_harness.h"

namespace tasven::core {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct ParseCase {
  const char* name;
  std::string_view text;
  // The value's text as page_json_text writes it; null when the text is not JSON.
  const char* written;
  // Where byte arrays should have become binary values (JSON pointers).
  std::vector<std::string> binary_at = {};
};

TEST(PageJson, ByteArraysBecomeOneBinaryValueAndEverythingElseStaysAsParsed) {
  // An array becomes binary only if it has elements and each is written as a plain integer from 0
  // to 255, so a minus sign, fraction or exponent disqualifies it even when the value would fit.
  // One unfit element after good ones turns the whole array back into an ordinary one, with the
  // earlier numbers intact.
  const ParseCase cases[] = {
      {"bytes", "[0,1,255]", "[0,1,255]", {""}},
      {"empty array stays an array", "[]", "[]"},
      {"256 is no byte", "[1,256]", "[1,256]"},
      {"a negative number", "[1,-1]", "[1,-1]"},
      {"minus zero is no plain byte", "[-0]", "[0]"},
      {"a fraction", "[1,2.0]", "[1,2.0]"},
      {"an exponent", "[1,1e2]", "[1,100.0]"},
      {"a string after bytes", R"([1,2,"a"])", R"([1,2,"a"])"},
      {"a nested array after bytes", "[1,[2,3]]", "[1,[2,3]]", {"/1"}},
      {"arrays of bytes inside arrays", "[[1],[2,3],[]]", "[[1],[2,3],[]]", {"/0", "/1"}},
      {"bytes under a key", R"({"args":{"data":[104,105],"name":"x"}})", R"({"args":{"data":[104,105],"name":"x"}})",
       {"/args/data"}},
      {"a repeated key keeps the later value", R"({"a":[1],"a":"x"})", R"({"a":"x"})"},
      {"scalars", R"({"b":true,"n":null,"s":"é\u0000"})", R"({"b":true,"n":null,"s":"é\u0000"})"},
      {"white space around the value", " \n[ 7 , 8 ]\t", "[7,8]", {""}},
      {"not JSON", "[1,", nullptr},
      {"something after the value", "[1] [2]", nullptr},
      {"a NUL after the value", std::string_view("[1]\0x", 5), nullptr},
      {"comments are not JSON", "[1 /* c */]", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Invalid text gives a discarded value and throws nothing, so callers have to test for it
    // before using the result.
    json v = parse_page_json(c.text);
    if (!c.written) {
      EXPECT_TRUE(v.is_discarded());
      continue;
    }
    ASSERT_FALSE(v.is_discarded());
    for (const auto& at : c.binary_at) EXPECT_TRUE(v.at(json::json_pointer(at)).is_binary()) << at;
    // The parsed type keeps object keys sorted, so a new case has to list its keys in alphabetical
    // order or the written text will differ from the input.
    EXPECT_EQ(page_json_text(ordered_json(v)), c.written);
  }
}

TEST(PageJson, WritesBinaryValuesAsNumbersInsideAnyValue) {
  ordered_json v = ordered_json::object();
  v["ok"] = true;
  // The bytes sit on both sides of each change in digit count: 9 and 10, 99 and 100, and the ends
  // 0 and 255. The byte FF can never occur in UTF-8 and is written as the replacement character
  // U+FFFD, whose bytes are EF BF BD.
  v["value"] = ordered_json::array({ordered_json::binary({0, 9, 10, 99, 100, 255}), "bad \xFF utf-8"});
  EXPECT_EQ(page_json_text(v), R"({"ok":true,"value":[[0,9,10,99,100,255],"bad )" "\xEF\xBF\xBD" R"( utf-8"]})");
}

TEST(PageJson, EveryByteValueSurvivesTheRoundTrip) {
  std::vector<uint8_t> all(256);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never reach 256.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::string text = page_json_text(ordered_json::binary(all));
  // Reading the text with the library's ordinary parser first shows that it is plain JSON,
  // independent of the parser under test.
  EXPECT_EQ(json::parse(text).get<std::vector<int>>(), std::vector<int>(all.begin(), all.end()));
  json back = parse_page_json(text);
  ASSERT_TRUE(back.is_binary());
  EXPECT_EQ(static_cast<const std::vector<uint8_t>&>(back.get_binary()), all);
}

// A command that takes bytes decodes the binary value the shell's parser makes, and the
// argument errors read as they do for ordinary arrays.
TEST(PageJson, CommandsDecodeBinaryArgumentsLikeArrays) {
  test::DispatchHarness h;
  json message = parse_page_json(R"({"args":{"name":"g.jsdos","data":[1,2,3]}})");
  ASSERT_TRUE(message["args"]["data"].is_binary());
  ASSERT_EQ(h.call("save_jsdos_bundle", message["args"]), base::Answer::ok());
  // The bundle is read back from the sandbox home, where the save put it, so the three bytes have
  // gone through storage as well as through both directions of the bridge.
  base::Answer read = h.call("read_jsdos_bundle", json{{"path", (h.sandbox().home() / ".tasven-cli/play/g.jsdos").string()}});
  ASSERT_FALSE(read.is_error) << read.error;
  EXPECT_EQ(page_json_text(read.value), "[1,2,3]");

  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Each array here parses to a binary value, although the command expects a string or a list of
  // strings. The error must still call it a sequence, or name the offending element by its number,
  // as for an ordinary array.
  const Case wrong[] = {
      {"vado_terminal_kill", R"({"sessionId":[1,2]})", "invalid type: sequence, expected a string"},
      {"enable_multi_agent_mode", R"({"workspace":"w","tools":[7]})", "invalid type: integer `7`, expected a string"},
      {"set_tool_config", R"({"tool":"t","entry":{"extra_args":[5]}})",
       "invalid type: integer `5`, expected a string (field extra_args)"},
  };
  for (const auto& c : wrong) {
    SCOPED_TRACE(c.args);
    json args = parse_page_json(c.args);
    base::Answer a = h.call(c.command, args);
    ASSERT_TRUE(a.is_error);
    // Searches within the message, since the command may put its own words around the decoding
    // error.
    EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
  }
}

}  // namespace
}  // namespace tasven::core
