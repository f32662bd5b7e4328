/*
 * Parses version text of the form major.minor.patch[-pre][+build] strictly and prints it back.
 * parse_semver cuts from the right, build first and then pre-release, so that only the three
 * numbers remain for the final loop. Text it accepts comes back unchanged from to_string, because
 * forms with a second spelling, such as leading zeros, are refused. There is no shared state, and
 * a failure returns an error instead of a partly filled version.
 */
#include "context/semver.h"

#include <limits>

namespace tasven::context {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty string, so callers must rule that out themselves.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A numeric field: digits only, no leading zero unless it is "0", at most 2^64 - 1.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || !all_digits(s)) return false;
  if (s.size() > 1 && s[0] == '0') return false;
  std::uint64_t v = 0;
  for (char c : s) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v * 10 + d cannot wrap. Unlike a saturating parse, a value that
    // is too large is an error.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Dot-separated identifiers; numeric ones in a pre-release must not have leading zeros
// (they compare as numbers, so "01" would be ambiguous), build identifiers may.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view ident = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches "a..b" as well as a leading or trailing dot: after "a." start equals the size, and
    // substr there is valid and empty.
    if (ident.empty()) return false;
    for (char c : ident) {
      if (!is_ident_char(c)) return false;
    }
    // "0" and "0a" pass, "01" does not: the rule concerns identifiers made of digits alone.
    if (numeric_rule && ident.size() > 1 && ident[0] == '0' && all_digits(ident)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Callers pass the complete input as text, not the part left to parse, so the message shows what
// was given.
Failure bad(std::string_view text, std::string_view why) {
  std::string msg = "invalid version \"";
  msg += text;
  msg += "\": ";
  msg += why;
  return fail(std::move(msg));
}

}  // namespace

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // An empty string means the part is absent, and its separator is left out. This is unambiguous
  // because parsing refuses "1.2.3-" and "1.2.3+".
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

// For "1.2.3-rc.1+5" the build "5" is taken off first, then the pre-release "rc.1", leaving
// "1.2.3". Because the build goes first, the dash in "1.2.3+a-b" stays inside the build part.
Expected<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;

  // The build part starts at the first "+"; a pre-release part at the first "-" before it
  // (later "-" belong to pre-release identifiers).
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(build, false)) return bad(text, "malformed build metadata");
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return bad(text, "malformed pre-release");
    v.pre_release = std::string(pre);
    rest = rest.substr(0, dash);
  }

  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return bad(text, "expected major.minor.patch");
    std::string_view field = last ? rest : rest.substr(0, dot);
    if (!parse_number(field, *fields[i])) return bad(text, "expected a number without leading zeros");
    if (!last) rest = rest.substr(dot + 1);
  }
  return v;
}

}  // namespace tasven::context
