// The escape stripper on decoded terminal output (activity tail, session-token search). Its
// header defines it as one regular expression, every leftmost match removed; RE2 running that
// very expression is the reference it must equal on any text. Its tail variant must equal the
// end of that.
#include <re2/re2.h>

#include "support/check.h"
#include "util/escapes.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tasven::fuzz::shown;
  static const RE2 kPattern(R"(\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\].*?(?:\x07|\x1b\\)|\x1b.)");
  // The stripper takes decoded text, as every caller gives it.
  const std::string text = tasven::util::decode_utf8_lossy(tasven::fuzz::as_text(data, size));

  const std::string got = tasven::util::strip_escapes(text);
  std::string want = text;
  RE2::GlobalReplace(&want, kPattern, "");
  FUZZ_CHECK(got == want, "text " + shown(text) + "\n stripped " + shown(got) + "\n expected " + shown(want));
  FUZZ_CHECK(tasven::util::is_valid_utf8(got), "stripping broke a character: " + shown(text));
  // The tail, stripped from the end of the text alone, is the end of the whole.
  for (size_t n : {size_t{1}, size_t{7}, size_t{200}}) {
    const std::string tail = tasven::util::strip_escapes_tail(text, n);
    FUZZ_CHECK(tail == tasven::util::last_chars(got, n),
               "text " + shown(text) + "\n tail of " + std::to_string(n) + ": " + shown(tail));
  }
  return 0;
}
