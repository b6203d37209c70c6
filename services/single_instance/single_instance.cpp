#include "single_instance.h"

#include <gio/gio.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "argument_paths.h"
#include "session_bus.h"
#include "text.h"
#include "log.h"
#include "service_host.h"

namespace corvel {
namespace {

constexpr std::string_view kLogTarget = "corvel::single_instance";

// org.freedesktop.DBus.RequestName: flag and answers.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
constexpr guint32 kExists = 3;

constexpr char kIntrospection[] =
    "<node>"
    "  <interface name='org.SingleInstance.DBus'>"
    "    <method name='ExecuteCallback'>"
    "      <arg name='argv' type='as' direction='in'/>"
    "      <arg name='cwd' type='s' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct LoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;
using LoopPtr = std::unique_ptr<GMainLoop, LoopUnref>;

std::string mangled(std::string_view app_id) {
  std::string out(app_id);
  for (char& c : out) {
    if (c == '.' || c == '-') c = '_';
  }
  return out;
}

void warn(std::string_view message) { logging::log(logging::Level::kWarn, kLogTarget, message); }


// What the method handler reaches; owned by the object's registration.
struct CallTarget {
  ServiceHost* host;
};

// Runs on the bus thread. Every path answers the call, so a later launch
// never waits for a reply that does not come.
void handle_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* target = static_cast<CallTarget*>(data);
  if (g_strcmp0(method, kSingleInstanceMethod) != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
    return;
  }
  // The signature was checked against the introspection data already.
  g_autofree const gchar** argv = nullptr;
  const gchar* cwd = nullptr;
  g_variant_get(parameters, "(^a&s&s)", &argv, &cwd);
  std::vector<std::string> arguments;
  for (const gchar** p = argv; p != nullptr && *p != nullptr; ++p) arguments.emplace_back(*p);
  // An empty directory stays empty: the later launch did not know its own,
  // so its relative arguments resolve against ours only if they name
  // something here and otherwise stay as it gave them.
  std::vector<std::string> files = command_line::resolve_argument_paths(arguments, std::string(cwd));
  if (!target->host->take_files(std::move(files))) {
    // Said, not swallowed: the later launch then waits to take our place
    // rather than end as if its files were open.
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                  "the running instance is ending");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable* vtable() {
  static const GDBusInterfaceVTable table = [] {
    GDBusInterfaceVTable t{};
    t.method_call = handle_method_call;
    return t;
  }();
  return &table;
}

// The later launch's side: hands the arguments over; done once the running
// instance has answered that it took them.
Result<void> hand_over(const std::string& address, const std::string& bus_name, const std::string& path,
                       const std::vector<std::string>& arguments) {
  Result<BusConnection> connected = connect_private_bus(address);
  if (!connected) return Error{"cannot reach the running instance: " + connected.error()};
  BusConnection connection = std::move(connected).value();
  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE_STRING_ARRAY);
  // D-Bus carries text only; a byte that is not UTF-8 could not be sent.
  for (const std::string& argument : arguments) {
    g_variant_builder_add(&argv, "s", lossy_utf8(argument).c_str());
  }
  std::optional<std::string> cwd = command_line::current_directory();
  std::string cwd_text;
  if (cwd && g_utf8_validate(cwd->data(), static_cast<gssize>(cwd->size()), nullptr)) cwd_text = std::move(*cwd);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection.get(), bus_name.c_str(), path.c_str(), kSingleInstanceInterface, kSingleInstanceMethod,
      g_variant_new("(@ass)", g_variant_builder_end(&argv), cwd_text.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, &error);
  if (reply == nullptr) {
    g_dbus_error_strip_remote_error(error);
    return Error{std::string("the running instance did not take the files: ") + error->message};
  }
  return {};
}

Result<guint32> request_name(GDBusConnection* connection, const std::string& bus_name) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) answer = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", bus_name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (answer == nullptr) return Error{error->message};
  guint32 code = 0;
  g_variant_get(answer, "(u)", &code);
  return code;
}

}  // namespace

std::string single_instance_bus_name(std::string_view app_id) { return "org." + mangled(app_id) + ".SingleInstance"; }

std::string single_instance_object_path(std::string_view app_id) {
  return "/org/" + mangled(app_id) + "/SingleInstance";
}

// The first instance's hold on the bus: the connection that owns the name,
// the object on it, and the thread whose context answers the calls, so the
// answer never waits for the window's event loop.
struct SingleInstanceService::Bus {
  // A private connection: the name and the object go away with it, and no
  // one else in the process (GTK, the web view) shares or closes it.
  BusConnection connection;
  ContextPtr context{g_main_context_new()};
  LoopPtr loop{g_main_loop_new(context.get(), FALSE)};
  guint registration = 0;
  std::string bus_name;
  bool owns_name = false;
  std::thread thread;

  ~Bus() { stop(); }

  void run_thread() {
    thread = std::thread([context = context.get(), loop = loop.get()] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
  }

  void stop() {
    if (connection && registration != 0) g_dbus_connection_unregister_object(connection.get(), registration);
    registration = 0;
    if (connection && owns_name) {
      g_autoptr(GVariant) released = g_dbus_connection_call_sync(
          connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      owns_name = false;
    }
    if (thread.joinable()) {
      // Quitting from inside the loop: a quit that came before the thread
      // reached g_main_loop_run would be forgotten and the join would hang.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer data) {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
          },
          g_main_loop_ref(loop.get()), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
      g_source_attach(quit, context.get());
      g_source_unref(quit);
      thread.join();
    }
    // The registration's data is freed from this context; whatever the
    // thread left undone runs here.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    connection.reset();
  }
};

SingleInstanceService::SingleInstanceService(std::string app_id, std::chrono::milliseconds take_over_wait)
    : app_id_(std::move(app_id)), take_over_wait_(take_over_wait) {}

SingleInstanceService::~SingleInstanceService() = default;

Result<void> SingleInstanceService::start(ServiceHost& host) {
  const std::string bus_name = single_instance_bus_name(app_id_);
  const std::string path = single_instance_object_path(app_id_);
  auto alone = [](std::string_view why) {
    warn("running without the single-instance service: " + std::string(why));
    return Result<void>{};
  };

  g_autoptr(GError) error = nullptr;
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return alone(error->message);

  auto bus = std::make_unique<Bus>();
  bus->bus_name = bus_name;
  Result<BusConnection> connected = connect_private_bus(address);
  if (!connected) return alone(connected.error());
  bus->connection = std::move(connected).value();

  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (node == nullptr) return alone(error->message);
  // The object is in place before the name is, so no call finds the name
  // without it. Its calls are dispatched to the bus thread's context.
  auto target = std::make_unique<CallTarget>(CallTarget{&host});
  g_main_context_push_thread_default(bus->context.get());
  bus->registration = g_dbus_connection_register_object(
      bus->connection.get(), path.c_str(), node->interfaces[0], vtable(), target.get(),
      [](gpointer data) { delete static_cast<CallTarget*>(data); }, &error);
  g_main_context_pop_thread_default(bus->context.get());
  if (bus->registration == 0) return alone(error->message);
  (void)target.release();  // the registration frees it

  // A running instance that is ending refuses the files; its name is free
  // a moment later and this launch becomes the instance with its own.
  const auto deadline = std::chrono::steady_clock::now() + take_over_wait_;
  bool waiting_said = false;
  for (;;) {
    Result<guint32> code = request_name(bus->connection.get(), bus_name);
    if (!code) return alone(code.error());
    if (code.value() == kPrimaryOwner || code.value() == kAlreadyOwner) break;
    if (code.value() != kExists) {
      return alone("the bus did not give the name " + bus_name + " (answer " + std::to_string(code.value()) + ")");
    }
    if (!waiting_said) {
      logging::log(logging::Level::kDebug, kLogTarget,
                   "another instance owns " + bus_name + "; handing the files over");
    }
    Result<void> handed = hand_over(address, bus_name, path, host.arguments());
    if (handed) {
      bus.reset();
      host.request_exit(0);
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error{handed.error() + ", and it did not end within " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(take_over_wait_).count()) +
                   " s"};
    }
    if (!waiting_said) warn(handed.error() + "; waiting to take its place");
    waiting_said = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  bus->owns_name = true;
  bus->run_thread();
  bus_ = std::move(bus);
  return {};
}

void SingleInstanceService::on_exit() { bus_.reset(); }

}  // namespace corvel
