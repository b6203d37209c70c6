// A second X client for the window tests: a window whose one button is a
// drag source offering the URIs given on the command line as text/uri-list,
// the way a file manager offers files. Prints its X window id once mapped,
// then "\end" each time a drag from it has finished (dropped or not).
// With --accept-text the button is a drop target for text instead, like a
// text editor: each text dropped on it is printed as one escaped line, and
// each position a drag over it reports as "\at X Y" in root coordinates
// (escaping makes a backslash in a text "\\", so no text line begins
// with "\a" or "\e").
//
//   drag-source [--title T] URI...
//   drag-source [--title T] --accept-text

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_uris;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<char*> uris;
  for (std::string& uri : g_uris) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer) {
  g_autofree gchar* text = reinterpret_cast<gchar*>(gtk_selection_data_get_text(data));
  // One line per drop: backslash, CR and LF escaped, everything else as is.
  std::string line;
  for (const char* c = text ? text : ""; *c; ++c) {
    if (*c == '\\') line += "\\\\";
    else if (*c == '\n') line += "\\n";
    else if (*c == '\r') line += "\\r";
    else line += *c;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  gtk_drag_finish(context, text != nullptr, FALSE, time);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer) {
  gint origin_x = 0;
  gint origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &origin_x, &origin_y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  std::printf("\\at %d %d\n", origin_x + allocation.x + x, origin_y + allocation.y + y);
  std::fflush(stdout);
  return FALSE;
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  std::printf("\\end\n");
  std::fflush(stdout);
}

gboolean report_xid(GtkWidget* window, GdkEvent*, gpointer) {
  std::printf("%lu\n", static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(window))));
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* title = "drag-source";
  bool accept_text = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (arg == "--accept-text") {
      accept_text = true;
    } else {
      g_uris.push_back(arg);
    }
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  GtkWidget* button = gtk_button_new_with_label("drag me");
  gtk_container_add(GTK_CONTAINER(window), button);
  if (accept_text) {
    gtk_drag_dest_set(button, GTK_DEST_DEFAULT_ALL, nullptr, 0, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    gtk_drag_dest_add_text_targets(button);
    g_signal_connect(button, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
    g_signal_connect(button, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  } else {
    gtk_drag_source_set(button, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(button);
    g_signal_connect(button, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    g_signal_connect(button, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  }
  g_signal_connect(window, "map-event", G_CALLBACK(report_xid), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
