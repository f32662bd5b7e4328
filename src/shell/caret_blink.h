#pragma once
#include <gtk/gtk.h>

namespace tasven::shell {

// WebKit blinks the caret of a focused text field as GTK's "gtk-cursor-blink" says, but without GTK's time-out
// ("gtk-cursor-blink-timeout"): the terminal's hidden input field, which holds the focus whenever a terminal
// is shown, kept the caret blinking for good, and each blink repaints the page. Measured under Xvfb with the
// terminal's own cursor at rest: ~40 wake-ups a second in the program and ~20 in the web process, 1.5-2 % of a
// core each; none with the blink off. So the blink stops once `view` has seen no key or click for the time-out
// and starts again on the next one. Nothing changes when the user turned blinking off or the time-out off.
void stop_caret_blink_when_idle(GtkWidget* view);

}  // namespace tasven::shell
