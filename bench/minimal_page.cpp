// The reference for bench/idle.bench.mjs: a plain GTK window with one WebKitGTK view showing a static page, the
// least an idle web window costs on this machine. Runs until it is closed or killed.
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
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
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
