/* Stands in for the desktop's file manager and portal on a session bus.
 *
 *   fake-file-manager [--file-manager ok|refuse|hold] [--portal ok|refuse]
 *
 * Owns org.freedesktop.FileManager1 and/or org.freedesktop.portal.Desktop
 * (only those named), prints "ready" once it owns them, then one JSON line
 * per call it receives:
 *   {"method":"ShowItems","uris":[...],"startupId":""}
 *   {"method":"OpenDirectory","parentWindow":"","options":0,
 *    "target":"/real/path","inode":N,"accessMode":"read-only"}
 * where `target` and `inode` describe what the passed descriptor refers to.
 * "ok" answers the call; "refuse" answers a D-Bus error; "hold" keeps the
 * calls unanswered until a line arrives on standard input, then answers
 * them all. */
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// Puts up to two objects on one session bus connection and answers every incoming call through a
// single handler, method_call. One Settings, owned by main, is passed by pointer to the handler,
// the name callbacks and the standard input watch, all of which run on the main loop, so nothing
// is locked. A call is unpacked, printed, and only then answered or held. GDBus checks arguments
// against this XML, so its signatures must agree with the format strings in method_call.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
  <interface name="org.freedesktop.portal.OpenURI">
    <method name="OpenDirectory">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="h" name="fd" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>)";

// An empty mode means that the service is neither exported nor owned. Modes are not validated:
// anything but "refuse", or "hold" for the file manager, answers with success.
struct Settings {
  std::string file_manager;  // "", "ok" or "refuse"
  std::string portal;
  int names_wanted = 0;
  int names_owned = 0;
  // Calls still owed a reply. Answering an invocation gives up its reference, so each may be
  // answered once and must then leave this list.
  std::vector<GDBusMethodInvocation*> held;
};

// The flush matters when output goes to a pipe, where stdio would otherwise keep the line in its
// buffer.
void print(const json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

// The handle is an index into the descriptor list sent with the message, not a descriptor number:
// handle 0 means the first entry. Failures come back as an "error" field, so the caller still has
// a line to print.
json describe_descriptor(GDBusMethodInvocation* invocation, gint32 handle) {
  json out;
  GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
  if (fds == nullptr) return {{"error", "no descriptors came with the call"}};
  g_autoptr(GError) error = nullptr;
  // This returns a duplicate, which is why it is closed below while the message keeps its own.
  int fd = g_unix_fd_list_get(fds, handle, &error);
  if (fd < 0) return {{"error", error->message}};
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = readlink(link, target, sizeof target - 1);
  out["target"] = n < 0 ? std::string("?") : std::string(target, static_cast<size_t>(n));
  struct stat info {};
  if (fstat(fd, &info) == 0) out["inode"] = static_cast<std::uint64_t>(info.st_ino);
  // O_RDONLY is zero on Linux and can't be tested as a bit, so the access bits are masked out and
  // compared whole.
  int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
  out["accessMode"] = mode == O_RDONLY ? "read-only" : mode == O_WRONLY ? "write-only" : "read-write";
  close(fd);
  return out;
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* settings = static_cast<Settings*>(data);
  if (std::strcmp(method, "ShowItems") == 0) {
    g_autofree const gchar** uris = nullptr;
    const gchar* startup = nullptr;
    // "^a&s" allocates only the array; the strings still belong to parameters. Hence g_autofree
    // frees the array alone.
    g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
    json line = {{"method", method}, {"uris", json::array()}, {"startupId", startup}};
    for (const gchar** u = uris; u != nullptr && *u != nullptr; ++u) line["uris"].push_back(*u);
    // Printed and flushed before any reply, so the record exists by the time the caller sees its
    // answer.
    print(line);
    if (settings->file_manager == "hold") {
      settings->held.push_back(invocation);
    } else if (settings->file_manager == "refuse") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "the file manager is busy");
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    return;
  }
  if (std::strcmp(interface, "org.freedesktop.portal.OpenURI") == 0 && std::strcmp(method, "OpenDirectory") == 0) {
    const gchar* parent = nullptr;
    gint32 handle = -1;
    g_autoptr(GVariant) options = nullptr;
    // The parent string is borrowed from parameters, while "@a{sv}" hands over a new reference
    // that g_autoptr drops.
    g_variant_get(parameters, "(&sh@a{sv})", &parent, &handle, &options);
    json line = describe_descriptor(invocation, handle);
    line["method"] = method;
    line["parentWindow"] = parent;
    line["options"] = g_variant_n_children(options);
    print(line);
    if (settings->portal == "refuse") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotAllowed",
                                                 "Opening folders is not allowed here");
    } else {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1_1/t"));
    }
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

// One line of any content answers everything held so far with success; later calls wait for the
// next line. At end of input the watch removes itself, as it would otherwise keep firing.
gboolean release_held(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* settings = static_cast<Settings*>(data);
  g_autofree gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
  for (GDBusMethodInvocation* invocation : settings->held) g_dbus_method_invocation_return_value(invocation, nullptr);
  settings->held.clear();
  return G_SOURCE_CONTINUE;
}

// Runs once per name. With two wanted, the first call compares 1 with 2 and stays quiet, and the
// second prints.
void name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto* settings = static_cast<Settings*>(data);
  if (++settings->names_owned == settings->names_wanted) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
}

// GDBus also calls this when a name can't be obtained at the start, so an existing owner ends the
// process.
void name_lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "cannot own %s\n", name);
  std::exit(1);
}

void export_and_own(GDBusConnection* bus, GDBusNodeInfo* node, const char* interface, const char* path,
                    const char* name, Settings* settings) {
  static const GDBusInterfaceVTable vtable = {method_call, nullptr, nullptr, {}};
  g_autoptr(GError) error = nullptr;
  // The object is registered before the name is requested, so a client that sees the name finds
  // the object already there.
  if (g_dbus_connection_register_object(bus, path, g_dbus_node_info_lookup_interface(node, interface), &vtable,
                                        settings, nullptr, &error) == 0) {
    std::fprintf(stderr, "cannot export %s: %s\n", path, error->message);
    std::exit(1);
  }
  g_bus_own_name_on_connection(bus, name, G_BUS_NAME_OWNER_FLAGS_NONE, name_acquired, name_lost, settings, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    std::string value = argv[i + 1];
    if (option == "--file-manager") {
      settings.file_manager = value;
    } else if (option == "--portal") {
      settings.portal = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  // Both names are counted before either is requested, so name_acquired compares against the final
  // total.
  if (!settings.file_manager.empty()) settings.names_wanted++;
  if (!settings.portal.empty()) settings.names_wanted++;
  if (!settings.file_manager.empty()) {
    export_and_own(bus, node, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                   "org.freedesktop.FileManager1", &settings);
  }
  if (!settings.portal.empty()) {
    export_and_own(bus, node, "org.freedesktop.portal.OpenURI", "/org/freedesktop/portal/desktop",
                   "org.freedesktop.portal.Desktop", &settings);
  }
  // With no names requested name_acquired never runs, so readiness is announced here.
  if (settings.names_wanted == 0) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), release_held, &settings);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Nothing quits this loop; settings can live on main's stack because main stays here while
  // callbacks use it.
  g_main_loop_run(loop);
  return 0;
}
