#pragma once
// The working folder a shell reports with OSC 7 ("ESC ] 7 ; file://host/path" ended by BEL
// or ESC "\"), read from raw output bytes before they are decoded.
#include <optional>
#include <string>
#include <string_view>

#include "util/percent.h"

namespace tasven::terminal {

// The percent-decoded path (leading "/" kept) of the first OSC 7 in `raw`. Nothing when
// that first one is unterminated, has no "/" after "file://", is not UTF-8 before or after
// decoding, or decodes to a NUL byte; a later OSC 7 is not consulted then.
std::optional<std::string> find_osc7_folder(std::string_view raw);

// find_osc7_folder over output that arrives in pieces (the emitter's flushes). A report that
// a piece boundary cuts in two is not lost: the unfinished start of a report at the end of
// one piece is kept and read with the next. Each piece gives the first report it holds or
// completes, as find_osc7_folder reads it.
class Osc7Scanner {
 public:
  std::optional<std::string> feed(std::string_view piece);
  // The output since the last piece was thrown away (an interrupt): a report begun before
  // it is not continued by what follows.
  void reset() { carry_.clear(); }

  // A report whose start is longer than this (a path of thousands of bytes) is not carried
  // to the next piece: the carry stays small whatever a program prints.
  static constexpr size_t kMaxCarry = 4096;

 private:
  std::string carry_;
};

using util::percent_decode;

}  // namespace tasven::terminal
