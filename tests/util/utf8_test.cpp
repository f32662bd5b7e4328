// UTF-8 decoding, validation and character-boundary helpers of the terminal output path.
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <random>

namespace tasven::util {
namespace {

// Three bytes long, so replacing a single bad byte makes the text grow.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct DecodeCase {
  const char* name;
  std::string input;
  std::string expected;
};

// A lead byte and the continuations that could still belong to a character become one replacement
// together; a byte that cannot follow starts anew. So F0 9F 98 gives one, but ED A0 80 gives
// three, since A0 may not follow ED and neither A0 nor 80 can start a character.
TEST(Utf8, DecodesLossilyOneReplacementPerMaximalSubpart) {
  const DecodeCase cases[] = {
      {"empty", "", ""},
      {"ascii", "plain text\r\n", "plain text\r\n"},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"valid mix", "é€😀", "é€😀"},
      {"smallest of each length", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80"},
      {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},
      {"largest scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"cut 4-byte at the end", "ok\xF0\x9F\x98", "ok" + R},
      {"cut 4-byte before a complete one", "\xF0\x9F\x98\xF0\x9F\x98\x80", R + "😀"},
      {"bad continuation kept as text", "\xC3\x28", R + "("},
      {"cut 3-byte then ascii", "\xE2\x82" "a", R + "a"},
      {"encoded surrogate", "\xED\xA0\x80", R + R + R},
      {"overlong 2-byte", "\xC0\xAF", R + R},
      {"overlong 3-byte", "\xE0\x80\xAF", R + R + R},
      {"overlong 4-byte", "\xF0\x8F\xBF\xBF", R + R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"F5 lead", "\xF5\x80", R + R},
      {"lone continuations", "\x80\xBF", R + R},
      {"FE FF", "\xFE\xFF", R + R},
      {"unicode table 3-8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      // Errors right after and inside the eight-byte ASCII blocks.
      {"error after a long ascii run", "abcdefghijklmnop\xFFqrstuvwxyz0123", "abcdefghijklmnop" + R + "qrstuvwxyz0123"},
      {"multi-byte inside a block", "abcdefg\xC3\xA9hijklmn\xE2\x82\xACopq", "abcdefgéhijklmn€opq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected);
    // Each case also checks the validator: decoding changes a text exactly when it is invalid, so
    // no separate expected flag is needed.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    // The appending form has to leave what the string already holds untouched.
    std::string appended = "prefix ";
    append_utf8_lossy(appended, c.input);
    EXPECT_EQ(appended, "prefix " + c.expected);
  }
}

// Checks the decoder and the validator against each other on random bytes. A U+FFFD already
// present in the input is valid and is copied as it is, so equal output still means valid input.
TEST(Utf8, LossyOutputIsValidAndEqualsTheInputExactlyWhenTheInputIsValid) {
  // Bytes weighted towards the interesting ones: leads, continuations and their edges.
  const unsigned char alphabet[] = {'a', 0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                    0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1), len(0, 24);
  for (int round = 0; round < 5000; ++round) {
    std::string input;
    for (size_t n = len(rng); n > 0; --n) input.push_back(static_cast<char>(alphabet[pick(rng)]));
    SCOPED_TRACE(testing::PrintToString(input));
    const std::string out = decode_utf8_lossy(input);
    ASSERT_TRUE(is_valid_utf8(out));
    ASSERT_EQ(out == input, is_valid_utf8(input));
  }
}

TEST(Utf8, IncompleteSuffixCountsOnlyAValidUnfinishedStart) {
  // Every proper prefix of each character is held back whole; the full character is not.
  for (std::string ch : {"é", "\xDF\xBF", "€", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEF\xBF\xBF", "😀",
                         "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
    // For the three bytes of "€", k = 1 and k = 2 expect 1 and 2 bytes held back, and k = 3
    // expects 0.
    for (size_t k = 1; k <= ch.size(); ++k) {
      const std::string text = "ab" + ch.substr(0, k);
      SCOPED_TRACE(testing::PrintToString(text));
      EXPECT_EQ(incomplete_utf8_suffix(text), k < ch.size() ? k : 0);
      // Without "ab" in front, the unfinished character starts at the first byte, so the search
      // backwards has to stop at the start of the text.
      EXPECT_EQ(incomplete_utf8_suffix(ch.substr(0, k)), k < ch.size() ? k : 0);
    }
  }
  // Nothing here can become valid by waiting for more bytes: E0 80 is already overlong, ED A0
  // already a surrogate, and a run of continuations has no lead. Holding such bytes back would
  // only delay their replacement.
  const std::string invalid_or_complete[] = {
      "", "abc", "\x80", "\x80\x80\x80", "\xC0", "\xC1", "\xF5", "\xFF", "\xC3\x28",
      "\xE0\x80", "\xE0\x9F", "\xED\xA0", "\xF0\x8F", "\xF4\x90", "\xF0\x80\x80",
      "\xF0\x9F\x98\x80\x80", "\xE2\x82\xAC\x80"};
  for (const auto& text : invalid_or_complete) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(incomplete_utf8_suffix(text), 0u);
  }
}

// A reader that holds back the incomplete suffix of each block and decodes the rest must
// produce exactly what decoding the whole stream at once gives, wherever the stream is cut.
TEST(Utf8, HoldingBackTheIncompleteSuffixMakesSplitDecodingEqualWholeDecoding) {
  // Mixes whole characters of one to four bytes with a cut one, an encoded surrogate and a lone
  // lead at the very end, so the cuts fall inside valid and invalid sequences alike.
  const std::string stream = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF0\x9F\x98" "b\xED\xA0\x80\xC3";
  const std::string whole = decode_utf8_lossy(stream);
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string first(stream.substr(0, cut));
    // With cut = 8 the first block ends in F0 9F, so keep is 2 and those bytes are decoded
    // together with the 98 80 that follow.
    const size_t keep = incomplete_utf8_suffix(first);
    // Copied before the resize below drops these bytes from first.
    std::string carried = first.substr(first.size() - keep);
    first.resize(first.size() - keep);
    std::string out = decode_utf8_lossy(first);
    // The last block is decoded whole, with nothing held back, so the C3 that ends the stream
    // becomes a replacement, just as in the whole decoding.
    append_utf8_lossy(out, carried + stream.substr(cut));
    EXPECT_EQ(out, whole);
  }
}

struct TailCase {
  const char* name;
  std::string text;
  size_t max_bytes;
  std::string expected;
};

// The cut lies max_bytes before the end and moves forward past continuation bytes, so the tail can
// be shorter than the limit but not longer. For "😀xyz" and 6, the cut falls at byte 1 of 7 and
// moves on to byte 4, leaving "xyz". In "ab😀" with 3 it runs to the end and leaves nothing.
TEST(Utf8, TailStartsAtTheFirstBoundaryAtOrAfterTheCut) {
  const std::string a149(149, 'a');
  const TailCase cases[] = {
      {"shorter", "abc", 150, "abc"},
      {"exactly the limit", std::string(150, 'x'), 150, std::string(150, 'x')},
      {"151 bytes, cut inside é", "é" + a149, 150, a149},
      {"151 bytes, cut on a lead byte", "a" + std::string("é") + std::string(148, 'x'), 150,
       "é" + std::string(148, 'x')},
      {"cut after the first byte of a 4-byte char", "😀xyz", 6, "xyz"},
      {"cut after the second byte", "😀xyz", 5, "xyz"},
      {"cut inside the last char", "ab😀", 3, ""},
      {"zero", "abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tail_at_boundary(c.text, c.max_bytes), c.expected);
  }
}

TEST(Utf8, LastCharsCountsScalarValuesNotBytes) {
  // 250 characters of one, two, three and four bytes.
  const std::string unit[] = {"a", "é", "€", "😀", "b"};
  std::string text;
  // Fifty rounds of the five units come to 550 bytes for 250 characters, so counting bytes instead
  // would give a different answer.
  for (int i = 0; i < 250; ++i) text += unit[i % 5];
  ASSERT_EQ(count_chars(text), 250u);

  // The result is a view, so the string it was taken from has to outlive it.
  const std::string_view last = last_chars(text, 200);
  EXPECT_EQ(count_chars(last), 200u);
  std::string expected;
  // The last 200 of 250 start at index 50, found here by building the text again and not by
  // searching for boundaries.
  for (int i = 50; i < 250; ++i) expected += unit[i % 5];
  EXPECT_EQ(last, expected);

  EXPECT_EQ(last_chars(text, 250), text);
  // Asking for more characters than there are gives the whole text.
  EXPECT_EQ(last_chars(text, 1000), text);
  EXPECT_EQ(last_chars(text, 1), "b");
  // Two characters but five bytes: the four-byte one has to come back whole.
  EXPECT_EQ(last_chars(text, 2), "😀b");
  EXPECT_EQ(last_chars(text, 0), "");
  EXPECT_EQ(last_chars("", 3), "");
  EXPECT_EQ(count_chars(""), 0u);
}

}  // namespace
}  // namespace tasven::util
