// sessions.json, the list of resumable sessions. Whatever list the reader accepts, the
// program writes back (after dropping a record) as a text that reads as the same list.
#include "support/check.h"
#include "terminal/saved_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tasven::fuzz::shown;
  namespace t = tasven::terminal;
  const std::string_view text = tasven::fuzz::as_text(data, size);

  auto sessions = t::parse_saved_sessions(text);
  if (!sessions) {
    FUZZ_CHECK(!sessions.error().empty(), "a refusal without a reason: " + shown(text));
    return 0;
  }
  const std::string written = t::serialize_saved_sessions(*sessions);
  auto again = t::parse_saved_sessions(written);
  FUZZ_CHECK(again && *again == *sessions, "what the program writes does not read back: " + shown(text) +
                                               "\n written " + shown(written));
  for (const auto& s : *sessions) (void)t::to_json(s).dump();
  return 0;
}
