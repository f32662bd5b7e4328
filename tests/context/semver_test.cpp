/*
 * Checks parse_semver() with one table of texts it must accept and one it must refuse. Accepted
 * text is compared field by field and then turned back with to_string(), so parsing must lose
 * nothing. Refused text must give a failed result; the wording of the error is left open.
 */
#include "context/semver.h"

#include <gtest/gtest.h>

#include <string>

namespace tasven::context {
namespace {

TEST(SemVer, ParsesValidVersions) {
  struct Case {
    std::string_view text;
    std::uint64_t major, minor, patch;
    std::string_view pre, build;
  };
  // The last row is the largest 64-bit value, the upper limit for a version number.
  const Case cases[] = {
      {"1.8.8", 1, 8, 8, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0-rc.1+build.1", 1, 0, 0, "rc.1", "build.1"},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0+exp.sha.5114f85", 1, 0, 0, "", "exp.sha.5114f85"},
      {"1.0.0+001", 1, 0, 0, "", "001"},  // leading zeros are fine in build metadata
      {"1.2.3-beta+x-y", 1, 2, 3, "beta", "x-y"},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Expected<SemVer> v = parse_semver(c.text);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre_release, c.pre);
    EXPECT_EQ(v->build, c.build);
    // Build metadata has to be kept as text for this to hold: "001" read as a number would come
    // back as "1".
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, RejectsMalformedText) {
  // A numeric pre-release part may not start with zero, unlike build metadata.
  // 18446744073709551616 is one past the limit and must fail instead of wrapping to 0. The
  // explicit length 6 in the last row keeps the trailing NUL in the view.
  const std::string_view cases[] = {
      "",
      "1",
      "1.8",
      "1.8.8.0",
      "v1.8.8",
      " 1.8.8",
      "1.8.8 ",
      "1.8.8\n",
      "01.8.8",
      "1.08.8",
      "1.8.08",
      "1..8",
      "1.8.",
      ".1.8",
      "1.8.x",
      "1.-8.8",
      "+1.8.8",
      "1.8.8-",
      "1.8.8+",
      "1.8.8-alpha..1",
      "1.8.8-alpha.",
      "1.8.8-01",
      "1.8.8-alpha_1",
      "1.8.8+build..1",
      "1.8.8+a+b",
      "18446744073709551616.0.0",
      "99999999999999999999999.0.0",
      std::string_view("1.8.8\0", 6),
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(parse_semver(text).ok());
  }
}

}  // namespace
}  // namespace tasven::context
