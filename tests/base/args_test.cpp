// What the argument decoders hand to the bodies (dispatch_test.cpp covers what the page sees
// when decoding fails).
#include "base/args.h"

#include <gtest/gtest.h>

namespace tasven::base {
namespace {

// Decodes `args` under `key` with `decode` and gives the value as JSON, or the error text.
struct Decoded {
  // Set whenever the decoder returned, even if it returned JSON null, so a missing optional
  // argument shows as ojson(nullptr) and a failure as none.
  std::optional<ojson> value;
  std::string error;
};

// The call is given the fixed name "cmd", which is why that name turns up in the expected error
// texts. Only ArgError becomes a Decoded; another exception leaves the helper and fails the test.
template <class F>
Decoded decode(const char* args, F decode_fn) {
  CommandCall call;
  call.name = "cmd";
  // Parsed outside the try block, so a typo in a test's JSON fails the test as a parse error and
  // is not mistaken for a rejected argument.
  call.payload = json::parse(args);
  try {
    return {decode_fn(Args(call)), {}};
  } catch (const ArgError& e) {
    return {std::nullopt, e.text};
  }
}

TEST(Args, DecodedValues) {
  // 65535 and 0 are the two ends of the unsigned 16-bit range; both must come through unchanged.
  EXPECT_EQ(decode(R"({"n":65535})", [](const Args& a) { return ojson(a.u16("n")); }).value, ojson(65535));
  EXPECT_EQ(decode(R"({"n":0})", [](const Args& a) { return ojson(a.u16("n")); }).value, ojson(0));
  // 128 and 255 do not fit a signed byte: read as one, they would come back as -128 and -1.
  EXPECT_EQ(decode(R"({"b":[0,128,255]})", [](const Args& a) { return ojson(a.bytes("b")); }).value,
            ojson::parse("[0,128,255]"));
  // The length is given because the text holds a NUL: two bytes for ä, one for the NUL and one for
  // b make 4. Without it the expected string would end after the ä.
  EXPECT_EQ(decode(R"({"t":"ä\u0000b"})", [](const Args& a) { return ojson(a.text("t")); }).value,
            ojson(std::string("ä\0b", 4)));
  EXPECT_EQ(decode(R"({"l":[]})", [](const Args& a) { return ojson(a.text_list("l")); }).value, ojson::array());
  auto opt = [](const Args& a) {
    auto v = a.opt_text("o");
    return v ? ojson(*v) : ojson(nullptr);
  };
  // An absent key and an explicit null both read as no value, while an empty string is a value of
  // its own.
  EXPECT_EQ(decode(R"({})", opt).value, ojson(nullptr));
  EXPECT_EQ(decode(R"({"o":null})", opt).value, ojson(nullptr));
  EXPECT_EQ(decode(R"({"o":""})", opt).value, ojson(""));
}

TEST(Args, ToolConfigEntry) {
  struct Case {
    const char* name;
    const char* entry;
    std::optional<ToolConfigEntry> expected;  // none: rejected
  };
  const Case cases[] = {
      {"empty object", "{}", ToolConfigEntry{}},
      {"all fields", R"({"command":"c","extra_args":["-a","b c"],"default_cwd":"/w","history_path":"/h"})",
       ToolConfigEntry{"c", {"-a", "b c"}, "/w", "/h"}},
      {"other members ignored", R"({"command":"c","env":{"A":"1"},"extraArgs":5})", ToolConfigEntry{"c", {}, "", ""}},
      {"null field", R"({"default_cwd":null})", std::nullopt},
      {"number field", R"({"history_path":1})", std::nullopt},
      {"extra_args not a list", R"({"extra_args":"-a"})", std::nullopt},
      {"extra_args with a number", R"({"extra_args":["-a",2]})", std::nullopt},
      {"extra_args null", R"({"extra_args":null})", std::nullopt},
      {"not an object", R"([])", std::nullopt},
      {"null", R"(null)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string args = std::string(R"({"entry":)") + c.entry + "}";
    CommandCall call;
    call.name = "set_tool_config";
    call.payload = json::parse(args);
    if (c.expected) {
      EXPECT_EQ(Args(call).tool_config("entry"), *c.expected);
    } else {
      try {
        Args(call).tool_config("entry");
        ADD_FAILURE() << "accepted";
      } catch (const ArgError& e) {
        // rfind with start 0 can match at the very beginning or not at all, so this is a
        // starts-with test; the reason after the colon is left open.
        EXPECT_EQ(e.text.rfind("invalid args `entry` for command `set_tool_config`: ", 0), 0u) << e.text;
      }
    }
  }
}

TEST(Args, MismatchTextsDescribeTheValue) {
  // These texts reach the page; the mismatch must say what was sent.
  auto text_of = [](const char* args) { return decode(args, [](const Args& a) { return ojson(a.text("k")); }).error; };
  EXPECT_EQ(text_of(R"({"k":true})"), "invalid args `k` for command `cmd`: invalid type: boolean `true`, expected a string");
  EXPECT_EQ(text_of(R"({"k":{}})"), "invalid args `k` for command `cmd`: invalid type: map, expected a string");
  EXPECT_EQ(text_of(R"({"k":[1]})"), "invalid args `k` for command `cmd`: invalid type: sequence, expected a string");
  EXPECT_EQ(text_of(R"({})"), "invalid args `k` for command `cmd`: command cmd missing required key k");
  // A text built in the program may hold invalid UTF-8; describing it must not throw.
  EXPECT_EQ(describe_json_value(json(std::string("a\xff"))), "string \"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace tasven::base
