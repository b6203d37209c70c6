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

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/app.h"

namespace {

using nlohmann::json;

struct Client {
  GSocketConnection* connection = nullptr;
  GDataInputStream* input = nullptr;
  corvel::MainWindow* window = nullptr;

  ~Client() {
    g_clear_object(&input);
    g_clear_object(&connection);
  }
  void send(const json& answer) {
    std::string line = answer.dump() + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
  }
};

struct Pending {
  std::shared_ptr<Client> client;
  json id;
  std::string path;
};

void answer_error(Client& client, const json& id, const std::string& message) {
  client.send({{"id", id}, {"ok", false}, {"error", message}});
}

void eval_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) return answer_error(*pending->client, pending->id, error->message);
  json out = nullptr;
  if (!jsc_value_is_undefined(value)) {
    g_autofree char* text = jsc_value_to_json(value, 0);
    if (text != nullptr) out = json::parse(text, nullptr, false);
  }
  pending->client->send({{"id", pending->id}, {"ok", true}, {"value", out}});
}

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

void handle(const std::shared_ptr<Client>& client, const json& request) {
  json id = request.value("id", json());
  std::string op = request.value("op", "");
  corvel::MainWindow* window = client->window;
  if (window == nullptr || window->view() == nullptr) return answer_error(*client, id, "no window");
  if (op == "eval") {
    std::string body = request.value("body", "");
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
  } else if (op == "snapshot") {
    webkit_web_view_get_snapshot(window->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, snapshot_done, new Pending{client, id, request.value("path", "")});
  } else {
    answer_error(*client, id, "unknown op " + op);
  }
}

void read_next(std::shared_ptr<Client> client);

void line_read(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Client>> holder(static_cast<std::shared_ptr<Client>*>(data));
  std::shared_ptr<Client> client = *holder;
  gsize length = 0;
  g_autofree char* line = g_data_input_stream_read_line_finish_utf8(client->input, result, &length, nullptr);
  if (line == nullptr) return;  // the test closed the socket
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded()) {
    answer_error(*client, nullptr, "not JSON");
  } else {
    handle(client, request);
  }
  read_next(client);
}

void read_next(std::shared_ptr<Client> client) {
  GDataInputStream* input = client->input;
  g_data_input_stream_read_line_async(input, G_PRIORITY_DEFAULT, nullptr, line_read,
                                      new std::shared_ptr<Client>(std::move(client)));
}

gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto client = std::make_shared<Client>();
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
  app.on_window_created([&](corvel::MainWindow& window) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.view());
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
      std::exit(3);
    }
    g_signal_connect(service, "incoming", G_CALLBACK(incoming), &window);
    g_socket_service_start(service);
  });
  int code = app.run(argc, argv);
  if (service != nullptr) {
    g_socket_service_stop(service);
    g_object_unref(service);
  }
  return code;
}
