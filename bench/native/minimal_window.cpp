// The smallest program that shows a page in a WebKitGTK view: one window,
// one view, one static page served from a custom scheme out of memory. It
// prints "loaded" once the page has finished loading and then stays open
// until it is closed or killed.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr char kPage[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Minimal</title>
<style>body{font-family:sans-serif;margin:0;padding:8px} button{display:block;margin:4px}</style>
</head><body><h1>Minimal page</h1><section><button>One</button><button>Two</button></section></body></html>
)HTML";

void serve(WebKitURISchemeRequest* request, gpointer) {
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
