#pragma once
// What every harness shares: a property that fails stops the run with the input's story,
// which libFuzzer then keeps as a crash file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tasven::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Printable form of bytes for a failure message: escapes for everything outside ASCII
// letters, digits and punctuation, cut after `limit` bytes.
inline std::string shown(std::string_view bytes, size_t limit = 400) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

[[noreturn]] inline void property_failed(const char* what, const std::string& detail, const char* file, int line) {
  std::fprintf(stderr, "\n== property failed at %s:%d: %s\n%s\n", file, line, what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tasven::fuzz

// FUZZ_CHECK(condition, detail): `detail` is any expression giving a std::string, built only
// when the condition fails.
#define FUZZ_CHECK(cond, detail)                                                       \
  do {                                                                                 \
    if (!(cond)) ::tasven::fuzz::property_failed(#cond, (detail), __FILE__, __LINE__); \
  } while (0)
