// JSON string literals: whatever the text, the literal parses back to it.
#include "util/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

namespace tasven::util {
namespace {

TEST(JsonText, EveryTextParsesBackUnchanged) {
  // Escapable bytes at every offset around the eight-byte steps, among plain and UTF-8 text.
  const std::string pieces[] = {"a",    "\"",   "\\", "\n",     "\r",         "\t", "\x01", "\x1b",
                                "\x1f", " ",    "!",  "\x7f", "\u00e9", "\U0001F600", "~"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    size_t n = rng() % 40;
    for (size_t i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    std::string literal;
    append_json_string(literal, text);
    ASSERT_EQ(nlohmann::json::parse(literal).get<std::string>(), text) << literal;
    // Only what must be escaped is: plain and UTF-8 bytes stay as they are.
    EXPECT_EQ(literal, nlohmann::json(text).dump()) << literal;
  }
}

}  // namespace
}  // namespace tasven::util
