// The hook server's line: one line of JSON from any local process that finds the port. A
// line is accepted only with the secret of the session it names and then becomes an agent-status event that
// carries exactly its four fields; whatever the line holds, its log entry is one bounded
// line without control characters and without the token.
#include <nlohmann/json.hpp>

#include "hook_server/hook_server.h"
#include "support/check.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using nlohmann::json;
  using tasven::fuzz::shown;
  namespace h = tasven::hooks;
  static constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";

  // The server reads up to the first line feed and drops a line that is not UTF-8.
  std::string_view line = tasven::fuzz::as_text(data, size);
  line = line.substr(0, line.find('\n'));
  if (!tasven::util::is_valid_utf8(line)) return 0;

  const h::HookLine got = h::read_hook_line(line, [](std::string_view) { return std::optional<std::string>(kToken); });
  const std::string log = h::hook_log_text(got);
  for (unsigned char c : log) FUZZ_CHECK(c >= 0x20 && c != 0x7f, "control character in the log entry for " + shown(line));
  // At most three quoted texts, each cut at 1024 bytes whose control characters take six
  // each, plus an ellipsis.
  FUZZ_CHECK(log.size() <= 3 * (1024 * 6 + 3) + 16, "an unbounded log entry for " + shown(line));
  FUZZ_CHECK(got.shown.find(kToken) == std::string::npos && got.error.find(kToken) == std::string::npos,
             "the token in the text for the log of " + shown(line));

  if (got.kind != h::HookLine::Kind::Accepted) return 0;
  const json doc = json::parse(line);
  FUZZ_CHECK(doc.is_object() && doc.value("token", "") == kToken, "accepted without the token: " + shown(line));
  const json event = json::parse(h::hook_event_json(got.payload));
  for (const char* field : {"tab_id", "tool", "status", "event"})
    FUZZ_CHECK(event.at(field) == doc.at(field), std::string("field ") + field + " changed on its way: " + shown(line));
  FUZZ_CHECK(event.size() == 4, "the event carries more than its fields: " + shown(line));
  return 0;
}
