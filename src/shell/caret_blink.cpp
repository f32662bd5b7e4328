/*
 * Sets a blink cycle of 536870911 ms, about 6.2 days, in GTK's default settings.
 */
#include "shell/caret_blink.h"

namespace tasven::shell {

void steady_caret() {
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", kSteadyCaretCycleMs,
               nullptr);
}

}  // namespace tasven::shell
