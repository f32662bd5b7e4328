#include "shell/caret_blink.h"

#include <climits>

#include "platform/blink_timeout.h"

namespace tasven::shell {

namespace {

using platform::BlinkTimeout;

struct CaretBlink {
  GtkSettings* settings;
  BlinkTimeout logic;
  guint timer = 0;
};

gboolean on_timer(gpointer data);

void arm(CaretBlink* c, std::chrono::milliseconds wait) {
  c->timer = g_timeout_add(static_cast<guint>(wait.count()) + 1, on_timer, c);
}

gboolean on_timer(gpointer data) {
  auto* c = static_cast<CaretBlink*>(data);
  c->timer = 0;
  if (auto wait = c->logic.check(BlinkTimeout::Clock::now())) {
    arm(c, *wait);
  } else {
    g_object_set(c->settings, "gtk-cursor-blink", FALSE, nullptr);
  }
  return G_SOURCE_REMOVE;
}

gboolean on_input(GtkWidget*, GdkEvent*, gpointer data) {
  auto* c = static_cast<CaretBlink*>(data);
  if (c->logic.activity(BlinkTimeout::Clock::now())) g_object_set(c->settings, "gtk-cursor-blink", TRUE, nullptr);
  if (c->timer == 0) arm(c, c->logic.timeout());
  return FALSE;  // the page gets the event as before
}

}  // namespace

void stop_caret_blink_when_idle(GtkWidget* view) {
  GtkSettings* settings = gtk_widget_get_settings(view);
  gboolean blink = FALSE;
  gint timeout_s = 0;
  g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout_s, nullptr);
  // GTK's "never stop" is G_MAXINT seconds.
  if (!blink || timeout_s <= 0 || timeout_s >= INT_MAX / 1000) return;
  // Lives as long as the view, which lives as long as the process.
  auto* c = new CaretBlink{settings, BlinkTimeout(std::chrono::seconds(timeout_s), BlinkTimeout::Clock::now())};
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_input), c);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), c);
  arm(c, c->logic.timeout());
}

}  // namespace tasven::shell
