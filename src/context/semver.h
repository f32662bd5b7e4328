#pragma once
// Semantic versions (major.minor.patch[-pre-release][+build]).
#include <cstdint>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace tasven::context {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"; empty for a release
  std::string build;        // without the "+"; empty when absent

  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

// Strict: no "v" prefix, no surrounding blanks, no leading zeros in numeric parts, no empty
// identifiers, only [0-9A-Za-z-] inside identifiers, numbers that fit 64 bits.
Expected<SemVer> parse_semver(std::string_view text);

}  // namespace tasven::context
