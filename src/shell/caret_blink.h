#pragma once
#include <gtk/gtk.h>

namespace tasven::shell {

// WebKit blinks the caret of a focused text field as GTK's "gtk-cursor-blink" and "gtk-cursor-blink-time" say,
// but without GTK's time-out ("gtk-cursor-blink-timeout"): the terminal's hidden input field, which holds the
// focus whenever a terminal is shown, kept an invisible caret blinking for good, and each blink repaints the page
// (~20 wake-ups a second in the web process, 1.5-2 % of a core). Nor can the blink simply be switched off: with
// "gtk-cursor-blink" false, WebKit (2.50) answers every page update that finds a lit caret by asking for the next
// frame at once, so a focused text field keeps the page drawing 60 frames a second from its first repaint on until
// it loses the focus (measured under Xvfb with an idle shell tab: ~80 wake-ups a second and 8 % of a core in the
// web process, 50 frames a second in the program's vertical-blank monitor; none once the field lost the focus).
// So the caret blinks, but one blink lasts days: it stays lit, and no timer runs meanwhile. Set before the web
// view exists. The terminal's own cursor is drawn by the emulator and blinks as before.
void steady_caret();

// The blink cycle steady_caret() sets, in milliseconds: long enough to look steady, short enough that GTK's own
// text widgets can still multiply it by three in an int.
inline constexpr int kSteadyCaretCycleMs = G_MAXINT / 4;

}  // namespace tasven::shell
