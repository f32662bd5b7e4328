// The strict JSON reader shared by the hook line, mcp-state.json, sessions.json, Claude
// Code's settings and Gemini CLI's enablement file.
#include "util/strict_json.h"

#include <gtest/gtest.h>

namespace tasven::util {
namespace {

TEST(StrictJson, RefusesATextWithANulByteWhereverItIs) {
  // Fault: the library's reader stops at a NUL byte as if the text ended there, so
  // "[1]\0junk" read as [1]: a manifest or settings file with anything after a NUL passed as
  // valid, and a rewrite of such a settings file silently dropped everything after it.
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"after the value", std::string("[1]\0junk", 8), "parse error at line 1, column 4: a NUL character is not JSON"},
      {"alone at the end", std::string("{}\n\0", 4), "parse error at line 2, column 1: a NUL character is not JSON"},
      {"inside a string", std::string("[\"a\0b\"]", 7), "parse error at line 1, column 4: a NUL character is not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parse_json_strict(c.text);
    ASSERT_FALSE(doc) << doc->dump();
    EXPECT_EQ(doc.error(), c.error);
  }
  // An escaped NUL is an ordinary character of a string.
  auto escaped = parse_json_strict(R"(["a\u0000b"])");
  ASSERT_TRUE(escaped);
  EXPECT_EQ((*escaped)[0].get<std::string>(), std::string("a\0b", 3));
}

TEST(StrictJson, RefusesARepeatedKeyAndReadsEverythingElseAsTheLibraryDoes) {
  auto dup = parse_json_strict("{\"a\":1,\n \"b\":{\"c\":2,\"c\":3}}");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate key `c` at line 2, column 15");
  for (const char* text : {"{\"a\":{\"a\":1},\"b\":[{\"a\":1},{\"a\":2}]}", " 1 ", "\"x\"", "[]"}) {
    SCOPED_TRACE(text);
    auto doc = parse_json_strict(text);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(*doc, nlohmann::json::parse(text));
  }
  auto trailing = parse_json_strict("[1] [2]");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().find("line 1, column 5"), std::string::npos) << trailing.error();
}

TEST(StrictJson, TheOrderedReaderKeepsTheTextsOrderAndIsAsStrict) {
  const char* text = R"({"z": {"b": 1, "a": [{"y": 1, "x": 2}]}, "m": null, "a": "last"})";
  auto doc = parse_ordered_json_strict(text);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->dump(), R"({"z":{"b":1,"a":[{"y":1,"x":2}]},"m":null,"a":"last"})");
  EXPECT_EQ(*doc, nlohmann::ordered_json::parse(text));
  // Each object has its own keys: the same name in another object is no repeat.
  auto dup = parse_ordered_json_strict("{\"a\":{\"c\":1},\n \"b\":{\"c\":2,\"c\":3}}");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate key `c` at line 2, column 15");
  EXPECT_FALSE(parse_ordered_json_strict(std::string("{}\0", 3)));
}

}  // namespace
}  // namespace tasven::util
