// The smallest web-view window this platform allows: a GTK 3 window with a
// WebKitGTK view showing a page from a string, everything at its default.
// It is the floor against which the installer's start-up and memory are
// measured: it prints "loaded" on standard error once the page has loaded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Minimal</title></head>
<body><h1>Welcome</h1><p>A static page.</p><button>Get Started</button></body></html>)";

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::fputs("loaded\n", stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 700, 500);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
