// The strict JSON reader behind every file and message that must not hide a repeated key
// (hook lines, mcp-state.json, sessions.json, Claude Code's settings). What it accepts must
// be exactly one JSON text that the library's own reader gives the same value for; what it
// refuses beyond the library must be a repeated key or a byte no JSON text may hold.
#include <nlohmann/json.hpp>

#include "support/check.h"
#include "util/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using nlohmann::json;
  using tasven::fuzz::shown;
  const std::string_view text = tasven::fuzz::as_text(data, size);

  auto strict = tasven::util::parse_json_strict(text);
  json loose = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (strict) {
    FUZZ_CHECK(text.find('\0') == std::string_view::npos, "accepted a text with a NUL byte: " + shown(text));
    FUZZ_CHECK(!loose.is_discarded(), "accepted what the library refuses: " + shown(text));
    FUZZ_CHECK(*strict == loose, "a value other than the library's: " + shown(text));
    // What the program writes back must read the same again.
    auto again = tasven::util::parse_json_strict(strict->dump(2, ' ', false, json::error_handler_t::strict));
    FUZZ_CHECK(again && *again == *strict, "its own dump does not read back: " + shown(text));
  } else {
    const std::string& e = strict.error();
    FUZZ_CHECK(!e.empty(), "a refusal without a reason: " + shown(text));
    if (!loose.is_discarded()) {
      FUZZ_CHECK(e.starts_with("duplicate key `") || e.find("NUL") != std::string::npos,
                 "refused a text the library accepts for another reason (" + e + "): " + shown(text));
    }
  }
  return 0;
}
