// The program with one addition for the window tests: a control socket, named
// by CORVEL_TEST_CONTROL, through which a test runs scripts in the real page
// and reads the real window's state. Everything else is the shipped shell.
//
// Protocol: one JSON object per line each way. Requests carry an "id" and an
// "op"; every request gets exactly one answer {"id", "ok", "value"|"error"}.
//   {"op":"eval","body":"return 1+1"}   the body of an async function, run in
//                                       the page; its awaited result as JSON
//   {"op":"window"}                     X window id, title, geometry
//   {"op":"snapshot","path":"/x.png"}   the web view's visible area as PNG
//   {"op":"main"}                       the main window, described as a
//                                       toplevel below (the shell's own
//                                       widgets around the web view)
//   {"op":"toplevels"}                  every other shown GTK window (dialogs):
//                                       title, X id, modality, screen
//                                       geometry, and what its widget tree
//                                       shows: labels, buttons, entries, combo
//                                       boxes and list rows, with the screen
//                                       centre of everything one can click

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app.h"

namespace {

using nlohmann::json;

// One test connection. The pending read and each unfinished eval or snapshot hold it through a
// shared_ptr, so the streams stay open until the last of them is done. `window` is borrowed and is
// not released here.
struct Client {
  GSocketConnection* connection = nullptr;
  GDataInputStream* input = nullptr;
  corvel::MainWindow* window = nullptr;

  ~Client() {
    g_clear_object(&input);
    g_clear_object(&connection);
  }
  void send(const json& answer) {
    // dump() without an indent escapes line breaks inside strings, so an answer always takes
    // exactly one line, as the protocol needs.
    std::string line = answer.dump() + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
  }
};

// What an asynchronous call must remember until it completes. It travels as a raw pointer in the
// callback's user data, and the callback takes it back into a unique_ptr. `path` is filled for
// snapshots only.
struct Pending {
  std::shared_ptr<Client> client;
  json id;
  std::string path;
};

void answer_error(Client& client, const json& id, const std::string& message) {
  client.send({{"id", id}, {"ok", false}, {"error", message}});
}

// Completes an eval. The finish call gives null with an error set when the script throws or its
// promise is rejected, and that message becomes the answer.
void eval_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) return answer_error(*pending->client, pending->id, error->message);
  // Undefined has no JSON form and is answered as null. Other results are parsed again so that
  // they nest as values: "return 1+1" yields the text "2" and is sent as the number 2, not as a
  // string.
  json out = nullptr;
  if (!jsc_value_is_undefined(value)) {
    g_autofree char* text = jsc_value_to_json(value, 0);
    if (text != nullptr) out = json::parse(text, nullptr, false);
  }
  pending->client->send({{"id", pending->id}, {"ok", true}, {"value", out}});
}

// Completes a snapshot. The file is written before the answer goes out, so a test may open it as
// soon as it reads the answer.
void snapshot_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  g_autoptr(GError) error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (surface == nullptr) return answer_error(*pending->client, pending->id, error->message);
  cairo_status_t status = cairo_surface_write_to_png(surface, pending->path.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return answer_error(*pending->client, pending->id, "cannot write the PNG");
  pending->client->send({{"id", pending->id}, {"ok", true}, {"value", pending->path}});
}

// Screen coordinates of a widget's centre. A widget without a window of its
// own is allocated inside its parent's window.
json centre_of(GtkWidget* widget) {
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  GdkWindow* window = gtk_widget_get_window(widget);
  int x = 0, y = 0;
  if (window != nullptr) gdk_window_get_origin(window, &x, &y);
  // With the window's origin at (100, 200), a widget without its own window, allocated at (10, 20)
  // and sized 80 by 30, has its centre at 100+10+40 = 150 and 200+20+15 = 235. A widget with its
  // own window already has its position in the origin.
  if (!gtk_widget_get_has_window(widget)) {
    x += allocation.x;
    y += allocation.y;
  }
  return {{"x", x + allocation.width / 2}, {"y", y + allocation.height / 2}};
}

// The texts of the labels below `widget`, in tree order, joined by blanks.
std::string label_texts(GtkWidget* widget) {
  std::string text;
  // A std::function can call itself by name. GTK's callback takes no captures, so the inner lambda
  // gets `visit` through the user data pointer.
  std::function<void(GtkWidget*)> visit = [&](GtkWidget* w) {
    // A hidden widget ends the walk here, so labels below it are left out as well.
    if (!gtk_widget_get_visible(w)) return;
    if (GTK_IS_LABEL(w)) {
      if (!text.empty()) text += " ";
      text += gtk_label_get_text(GTK_LABEL(w));
    }
    if (GTK_IS_CONTAINER(w)) {
      // forall also reaches a container's internal children, which foreach would pass over.
      gtk_container_forall(
          GTK_CONTAINER(w), [](GtkWidget* child, gpointer data) { (*static_cast<decltype(visit)*>(data))(child); },
          &visit);
    }
  };
  visit(widget);
  return text;
}

// The rows a tree view shows: per column the texts of its text cells, the
// row's centre in the first column, and whether it is selected.
json tree_rows(GtkTreeView* view) {
  json rows = json::array();
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  // The bin window holds the rows without the column headers. Cell areas are relative to it, so
  // its origin is the one to add for screen coordinates.
  GdkWindow* bin = gtk_tree_view_get_bin_window(view);
  if (model == nullptr || bin == nullptr) return rows;
  GtkTreePath* start = nullptr;
  GtkTreePath* end = nullptr;
  // No range means no row is on display, and the answer is an empty list. On success the two paths
  // belong to the caller, hence the autoptrs that take them over.
  if (!gtk_tree_view_get_visible_range(view, &start, &end)) return rows;
  g_autoptr(GtkTreePath) first = start;
  g_autoptr(GtkTreePath) last = end;
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(bin, &origin_x, &origin_y);
  g_autoptr(GList) columns = gtk_tree_view_get_columns(view);
  GtkTreeViewColumn* first_column = nullptr;
  for (GList* c = columns; c != nullptr && first_column == nullptr; c = c->next) {
    if (gtk_tree_view_column_get_visible(GTK_TREE_VIEW_COLUMN(c->data))) first_column = GTK_TREE_VIEW_COLUMN(c->data);
  }
  GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter(model, &iter, first)) return rows;
  // `iter` reads the row's data while `path` serves for its area and selection. Both must advance
  // together, or the texts and positions would belong to different rows.
  g_autoptr(GtkTreePath) path = gtk_tree_path_copy(first);
  for (;;) {
    json cells = json::array();
    for (GList* c = columns; c != nullptr; c = c->next) {
      GtkTreeViewColumn* column = GTK_TREE_VIEW_COLUMN(c->data);
      if (!gtk_tree_view_column_get_visible(column)) continue;
      // A column's renderers are shared by all its rows and hold the values of one row at a time,
      // so this row's values are loaded before "text" is read.
      gtk_tree_view_column_cell_set_cell_data(column, model, &iter, FALSE, FALSE);
      g_autoptr(GList) renderers = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
      std::string text;
      for (GList* r = renderers; r != nullptr; r = r->next) {
        // Icons, check marks and other renderers without text add nothing; several text renderers
        // in one column are joined by blanks.
        if (!GTK_IS_CELL_RENDERER_TEXT(r->data) || !gtk_cell_renderer_get_visible(GTK_CELL_RENDERER(r->data))) continue;
        g_autofree char* cell = nullptr;
        g_object_get(r->data, "text", &cell, nullptr);
        if (cell == nullptr) continue;
        if (!text.empty()) text += " ";
        text += cell;
      }
      cells.push_back(text);
    }
    GdkRectangle area{};
    gtk_tree_view_get_cell_area(view, path, first_column, &area);
    rows.push_back({{"cells", cells},
                    {"selected", static_cast<bool>(gtk_tree_selection_path_is_selected(selection, path))},
                    {"x", origin_x + area.x + area.width / 2},
                    {"y", origin_y + area.y + area.height / 2}});
    // The comparison comes first, so the last visible row is included and the model is not
    // advanced past it. Both kinds of step stay on one tree level.
    if (gtk_tree_path_compare(path, last) >= 0 || !gtk_tree_model_iter_next(model, &iter)) break;
    gtk_tree_path_next(path);
  }
  return rows;
}

// What a dialog shows, by walking its widget tree: only widgets on screen.
void describe_widgets(GtkWidget* widget, json& out) {
  // A widget that is not mapped is skipped with everything below it, such as the pages of a
  // notebook that are not showing.
  if (!gtk_widget_get_mapped(widget)) return;
  // Buttons, combo boxes and tree views are containers too, so these tests precede the general
  // descent. Each returns, so a button's inner label is not listed a second time under "labels".
  if (GTK_IS_BUTTON(widget)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(widget));
    // "label" is null for a button built around its own child widgets; "text" still collects what
    // such a button shows.
    json button = {{"label", label != nullptr ? json(label) : json()},
                   {"text", label_texts(widget)},
                   {"sensitive", static_cast<bool>(gtk_widget_is_sensitive(widget))}};
    // Merges "x" and "y" into the object, which gives a test the point to click.
    button.update(centre_of(widget));
    out["buttons"].push_back(button);
    return;
  }
  if (GTK_IS_LABEL(widget)) {
    json label = {{"text", gtk_label_get_text(GTK_LABEL(widget))},
                  {"selectable", static_cast<bool>(gtk_label_get_selectable(GTK_LABEL(widget)))}};
    label.update(centre_of(widget));
    out["labels"].push_back(label);
    return;
  }
  if (GTK_IS_ENTRY(widget)) {
    json entry = {{"text", gtk_entry_get_text(GTK_ENTRY(widget))},
                  {"focused", static_cast<bool>(gtk_widget_has_focus(widget))}};
    entry.update(centre_of(widget));
    out["entries"].push_back(entry);
    return;
  }
  if (GTK_IS_COMBO_BOX_TEXT(widget)) {
    g_autofree char* active = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(widget));
    json combo = {{"text", active != nullptr ? json(active) : json()}};
    combo.update(centre_of(widget));
    out["combos"].push_back(combo);
    return;
  }
  // Rows are drawn by the tree view and are not child widgets, so walking its children would not
  // find them.
  if (GTK_IS_TREE_VIEW(widget)) {
    for (json& row : tree_rows(GTK_TREE_VIEW(widget))) out["rows"].push_back(std::move(row));
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    // Everything else is only walked through. `out` is passed down unchanged, so the lists come
    // out flat, in tree order.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) { describe_widgets(child, *static_cast<json*>(data)); }, &out);
  }
}

// Turns an enum value into GLib's short name for it, so tests compare words instead of numbers:
// GTK_MESSAGE_WARNING gives "warning".
const char* enum_nick(GType type, int value) {
  g_autoptr(GEnumClass) klass = static_cast<GEnumClass*>(g_type_class_ref(type));
  GEnumValue* found = g_enum_get_value(klass, value);
  // Nicks are static strings owned by the type, which outlives the class ref.
  return found != nullptr ? found->value_nick : "";
}

// Needs a realized window, since the origin and the X id come from its GdkWindow. Builds the fixed
// fields first and then lets describe_widgets fill in the lists.
json describe_toplevel(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  int x = 0, y = 0;
  gdk_window_get_origin(gdk_window, &x, &y);
  const char* title = gtk_window_get_title(window);
  GtkWindow* parent = gtk_window_get_transient_for(window);
  // The five lists exist from the start, so a dialog without entries, say, answers with an empty
  // array and not with a missing key.
  json out = {{"xid", gdk_x11_window_get_xid(gdk_window)},
              {"title", title != nullptr ? json(title) : json()},
              {"modal", static_cast<bool>(gtk_window_get_modal(window))},
              {"transientFor", parent != nullptr && gtk_window_get_title(parent) != nullptr
                                   ? json(gtk_window_get_title(parent))
                                   : json()},
              {"x", x},
              {"y", y},
              {"width", gtk_widget_get_allocated_width(widget)},
              {"height", gtk_widget_get_allocated_height(widget)},
              {"labels", json::array()},
              {"buttons", json::array()},
              {"entries", json::array()},
              {"combos", json::array()},
              {"rows", json::array()}};
  if (GTK_IS_MESSAGE_DIALOG(window)) {
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(window, "message-type", &type, nullptr);
    out["messageType"] = enum_nick(GTK_TYPE_MESSAGE_TYPE, type);
  }
  if (GTK_IS_FILE_CHOOSER(window)) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
    g_autofree char* folder = gtk_file_chooser_get_current_folder(chooser);
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    json filters = json::array();
    // Only the list itself is ours to free; the filters in it still belong to the chooser.
    g_autoptr(GSList) all = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = all; f != nullptr; f = f->next) {
      filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
    }
    out["chooser"] = {{"action", enum_nick(GTK_TYPE_FILE_CHOOSER_ACTION, gtk_file_chooser_get_action(chooser))},
                      {"folder", folder != nullptr ? json(folder) : json()},
                      {"filter", filter != nullptr ? json(gtk_file_filter_get_name(filter)) : json()},
                      {"filters", filters},
                      {"selectMultiple", static_cast<bool>(gtk_file_chooser_get_select_multiple(chooser))},
                      {"overwriteConfirmation",
                       static_cast<bool>(gtk_file_chooser_get_do_overwrite_confirmation(chooser))}};
  }
  describe_widgets(widget, out);
  return out;
}

// Lists the shown windows other than the main one, which has an op of its own.
json toplevels(GtkWindow* main_window) {
  json list = json::array();
  g_autoptr(GList) windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    // Menus, tooltips and the like are of type GTK_WINDOW_POPUP and are left out.
    if (window == main_window || gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // GTK also lists windows that exist but are not shown. The null check also gives
    // describe_toplevel the GdkWindow it relies on.
    if (!gtk_widget_get_mapped(GTK_WIDGET(window)) || gdk_window == nullptr ||
        gdk_window_get_window_type(gdk_window) != GDK_WINDOW_TOPLEVEL) {
      continue;
    }
    list.push_back(describe_toplevel(window));
  }
  return list;
}

// Runs one request. Eval and snapshot only start here and answer from their callbacks; the other
// ops, and the errors, answer before this returns.
void handle(const std::shared_ptr<Client>& client, const json& request) {
  // The id is echoed as it came, whatever its JSON type; a request without one is answered with
  // null.
  json id = request.value("id", json());
  std::string op = request.value("op", "");
  corvel::MainWindow* window = client->window;
  if (window == nullptr || window->view() == nullptr) return answer_error(*client, id, "no window");
  if (op == "eval") {
    std::string body = request.value("body", "");
    // The length -1 says that the body ends at its null byte. The Pending keeps the client alive
    // even if the test stops sending before the script finishes.
    webkit_web_view_call_async_javascript_function(window->view(), body.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, eval_done, new Pending{client, id, {}});
  } else if (op == "window") {
    GtkWindow* gtk_window = window->window();
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window));
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(gtk_window, &x, &y);
    gtk_window_get_size(gtk_window, &width, &height);
    client->send({{"id", id},
                  {"ok", true},
                  {"value",
                   {{"xid", gdk_window != nullptr ? gdk_x11_window_get_xid(gdk_window) : 0},
                    {"title", gtk_window_get_title(gtk_window)},
                    {"x", x},
                    {"y", y},
                    {"width", width},
                    {"height", height}}}});
  } else if (op == "main") {
    client->send({{"id", id}, {"ok", true}, {"value", describe_toplevel(window->window())}});
  } else if (op == "toplevels") {
    client->send({{"id", id}, {"ok", true}, {"value", toplevels(window->window())}});
  } else if (op == "snapshot") {
    webkit_web_view_get_snapshot(window->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, snapshot_done, new Pending{client, id, request.value("path", "")});
  } else {
    answer_error(*client, id, "unknown op " + op);
  }
}

// Declared ahead because line_read and read_next start each other: each line read leads to the
// next read.
void read_next(std::shared_ptr<Client> client);

// Handles one line and then asks for the next. The heap-held shared_ptr that carried the client
// through the callback is freed on every path out, including the early return.
void line_read(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Client>> holder(static_cast<std::shared_ptr<Client>*>(data));
  std::shared_ptr<Client> client = *holder;
  gsize length = 0;
  g_autofree char* line = g_data_input_stream_read_line_finish_utf8(client->input, result, &length, nullptr);
  // No further read is started, so the client goes away once no eval or snapshot still holds it.
  if (line == nullptr) return;  // the test closed the socket
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded()) {
    // Without a parsed request there is no id to echo, so it is null. The connection stays usable
    // and the next line is read as usual.
    answer_error(*client, nullptr, "not JSON");
  } else {
    handle(client, request);
  }
  // Reading goes on while an eval or snapshot may still be running, so answers can come in another
  // order than the requests; the id tells them apart.
  read_next(client);
}

void read_next(std::shared_ptr<Client> client) {
  // Fetched before the call because `client` is moved from in its argument list, and the order in
  // which arguments are evaluated is not fixed.
  GDataInputStream* input = client->input;
  g_data_input_stream_read_line_async(input, G_PRIORITY_DEFAULT, nullptr, line_read,
                                      new std::shared_ptr<Client>(std::move(client)));
}

gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto client = std::make_shared<Client>();
  // The signal only lends the connection, so the client takes a reference of its own; the
  // destructor gives it back.
  client->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
  client->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  client->window = static_cast<corvel::MainWindow*>(data);
  read_next(std::move(client));
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  corvel::App app;
  const char* socket_path = std::getenv("CORVEL_TEST_CONTROL");
  GSocketService* service = nullptr;
  // Runs inside app.run(). It captures `service` and `socket_path` by reference, which holds
  // because both live in main until run() has returned.
  app.on_window_created([&](corvel::MainWindow& window) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.view());
    // Injected at document start, before the page's own scripts, so the object is already there
    // when they look for it. This happens with or without a control socket.
    g_autoptr(WebKitUserScript) hooks = webkit_user_script_new(
        "globalThis.corvelTestHooks = {};", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, hooks);
    if (socket_path == nullptr) return;
    service = g_socket_service_new();
    g_autoptr(GSocketAddress) address = g_unix_socket_address_new(socket_path);
    g_autoptr(GError) error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
      g_printerr("test control socket: %s\n", error->message);
      // Leaves with a code of its own, since a test could not reach the program without the
      // socket.
      std::exit(3);
    }
    g_signal_connect(service, "incoming", G_CALLBACK(incoming), &window);
    g_socket_service_start(service);
  });
  int code = app.run(argc, argv);
  // Still null when no socket was named or no window was created.
  if (service != nullptr) {
    g_socket_service_stop(service);
    g_object_unref(service);
  }
  return code;
}
