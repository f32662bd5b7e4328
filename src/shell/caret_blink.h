#pragma once
#include <gtk/gtk.h>

namespace tasven::shell {

// WebKit blinks the caret of a focused text field as GTK's "gtk-cursor-blink" says, but without GTK's time-out
// ("gtk-cursor-blink-timeout"): the terminal's hidden input field, which holds the focus whenever a terminal is
// shown, kept an invisible caret blinking for good, and each blink repaints the page. Measured under Xvfb with
// the terminal's own cursor at rest: ~27 wake-ups a second in the program and ~20 in the web process, 1.5-2 %
// of a core each; none with the blink off. Switching the setting off only after an idle spell, as GTK's fields
// do, sometimes left WebKit drawing frames at the full rate (60 a second) until the next key, so the caret of
// the page's text fields is steady from the start: set before the web view exists. The terminal's own cursor
// is drawn by the emulator and blinks as before.
void steady_caret();

}  // namespace tasven::shell
