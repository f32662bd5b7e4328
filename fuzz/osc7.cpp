// Folder reports (OSC 7) in raw terminal output, as the session's emitter reads them: in
// pieces, wherever the reads and flushes happen to cut the output. Whatever the cut, the
// first report must come out as reading the whole output at once gives it, and every
// folder that comes out must be a usable path.
#include <vector>

#include "support/check.h"
#include "terminal/osc7.h"
#include "util/utf8.h"

namespace {

using tasven::fuzz::shown;
using tasven::terminal::Osc7Scanner;

void check_folder(const std::optional<std::string>& folder, std::string_view raw) {
  if (!folder) return;
  FUZZ_CHECK(folder->starts_with("/") && tasven::util::is_valid_utf8(*folder) &&
                 folder->find('\0') == std::string::npos,
             "unusable folder " + shown(*folder) + " from " + shown(raw));
}

// The first report that the pieces give.
template <class NextCut>
std::optional<std::string> first_in_pieces(std::string_view raw, NextCut next_cut) {
  Osc7Scanner scanner;
  std::optional<std::string> first;
  for (size_t at = 0; at < raw.size();) {
    size_t cut = std::min(raw.size(), next_cut(at));
    auto folder = scanner.feed(raw.substr(at, cut - at));
    check_folder(folder, raw);
    if (folder && !first) first = folder;
    at = cut;
  }
  return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw = tasven::fuzz::as_text(data, size);
  const auto whole = tasven::terminal::find_osc7_folder(raw);
  check_folder(whole, raw);
  // Carried only up to the scanner's limit; a longer report may be lost at a cut.
  if (!whole || size > Osc7Scanner::kMaxCarry) return 0;

  for (size_t k = 1; k < size; ++k) {
    auto got = first_in_pieces(raw, [&](size_t at) { return at < k ? k : raw.size(); });
    FUZZ_CHECK(got == whole, "cut at " + std::to_string(k) + " of " + shown(raw) + " gives " +
                                 (got ? shown(*got) : "nothing") + ", whole gives " + shown(*whole));
  }
  auto got = first_in_pieces(raw, [&](size_t at) { return at + 1 + (data[at] & 7); });
  FUZZ_CHECK(got == whole, "small pieces of " + shown(raw));
  return 0;
}
