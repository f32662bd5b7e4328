#include "shell/caret_blink.h"

namespace tasven::shell {

void steady_caret() { g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr); }

}  // namespace tasven::shell
