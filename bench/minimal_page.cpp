// The reference for bench/idle.bench.mjs: a plain GTK window with one WebKitGTK view showing a static page, the
// least an idle web window costs on this machine, and for bench/startup.bench.mjs the least a web window takes to
// show its page. With TASVEN_TRACE_STARTUP set it marks its start, the page's load and the window's mapping as the
// program does (platform/startup_trace.h). Runs until it is closed or killed.
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/startup_trace.h"

int main(int argc, char** argv) {
  tasven::platform::startup_mark("main");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "minimal-page");
  const int width = argc > 1 ? atoi(argv[1]) : 1600;
  const int height = argc > 2 ? atoi(argv[2]) : 900;
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body style=\"margin:0;background:#1a1917;color:#e4e1db;"
                            "font:14px sans-serif\"><h1>Idle</h1><p>One static page.</p></body></html>",
                            nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (tasven::platform::startup_trace_enabled()) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_FINISHED) tasven::platform::startup_mark("load finished");
                     }),
                     nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       tasven::platform::startup_mark("window mapped");
                       return FALSE;
                     }),
                     nullptr);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
