#pragma once
// Opens a link from the page (terminal output, the interface's own pages) with the desktop's
// default handler. The links in terminal output come from agents, so only web, mail and
// local file addresses are handed on, and never a file that would run something.
#include <string>
#include <string_view>

#include "util/expected.h"

namespace tasven::core {

// Why `url` is not handed to the opener, or empty when it may be. Refused: NUL and other
// control characters; a leading "-" (the opener would read an option); schemes other than
// http, https, mailto and file (any case); file addresses that are not absolute local paths,
// or that name (after percent-decoding and following links) an executable file or a
// .desktop launcher.
std::string open_url_refusal(std::string_view url);

// Starts `xdg-open` with the address as its single argument (no shell) and returns without
// waiting; a background thread reaps it when it ends. Fails with "Failed to open URL: " and
// the refusal or the reason the opener could not be started.
Status open_url(const std::string& url);

}  // namespace tasven::core
