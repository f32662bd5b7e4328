// The lossy UTF-8 decoder on terminal output, as the session's emitter uses it: output is
// decoded in flushes, each keeping back an unfinished character for the next one. Cut at
// every boundary (and into many small pieces), the decoded text must be what decoding the
// whole output at once gives, and always valid UTF-8. The helpers that cut decoded text by
// characters must never cut inside one.
#include "support/check.h"
#include "util/utf8.h"

namespace {

using tasven::fuzz::shown;
namespace u = tasven::util;

// Decodes `raw` handed over in the pieces that `next_cut` gives, the way the emitter does:
// each flush decodes all it holds but an unfinished character at its end; the last one
// decodes everything.
template <class NextCut>
std::string decode_in_pieces(std::string_view raw, NextCut next_cut) {
  std::string out, pending;
  size_t at = 0;
  while (at < raw.size()) {
    size_t cut = std::min(raw.size(), next_cut(at));
    pending.append(raw.substr(at, cut - at));
    at = cut;
    size_t keep = u::incomplete_utf8_suffix(pending);
    FUZZ_CHECK(keep <= 3 && keep <= pending.size(), "kept back " + std::to_string(keep) + " bytes");
    u::append_utf8_lossy(out, std::string_view(pending).substr(0, pending.size() - keep));
    pending.erase(0, pending.size() - keep);
  }
  u::append_utf8_lossy(out, pending);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw = tasven::fuzz::as_text(data, size);
  const std::string whole = u::decode_utf8_lossy(raw);
  FUZZ_CHECK(u::is_valid_utf8(whole), "decoded text is not UTF-8 for " + shown(raw));
  if (u::is_valid_utf8(raw)) FUZZ_CHECK(whole == raw, "valid text changed: " + shown(raw));

  // Two pieces, cut at every boundary (the boundaries near a character are what matter, so
  // long inputs are cut only in their first and last bytes).
  for (size_t k = 0; k <= size; ++k) {
    if (k == 64 && size > 128) k = size - 64;
    std::string split = decode_in_pieces(raw, [&](size_t at) { return at < k ? k : raw.size(); });
    FUZZ_CHECK(split == whole, "cut at " + std::to_string(k) + " of " + shown(raw) + "\n gives " + shown(split) +
                                   "\n whole " + shown(whole));
  }
  // Many pieces of 1 to 4 bytes, their sizes taken from the bytes themselves.
  std::string small = decode_in_pieces(raw, [&](size_t at) { return at + 1 + (data[at] & 3); });
  FUZZ_CHECK(small == whole, "small pieces of " + shown(raw));

  const size_t chars = u::count_chars(whole);
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size % 7, size_t{200}}) {
    std::string_view last = u::last_chars(whole, n);
    FUZZ_CHECK(u::is_valid_utf8(last) && u::count_chars(last) == std::min(n, chars) && whole.ends_with(last),
               "last_chars(" + std::to_string(n) + ") of " + shown(whole));
    std::string_view tail = u::tail_at_boundary(whole, n * 3);
    FUZZ_CHECK(u::is_valid_utf8(tail) && tail.size() <= n * 3 && whole.ends_with(tail) && tail.size() + 3 >= std::min(whole.size(), n * 3),
               "tail_at_boundary(" + std::to_string(n * 3) + ") of " + shown(whole));
  }
  return 0;
}
