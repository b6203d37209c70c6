#include "opener_service.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "file_scope.h"
#include "paths.h"
#include "service_host.h"
#include "session_bus.h"
#include "unique_fd.h"
#include "worker_pool.h"

namespace corvel::opener {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kOpenUriInterface = "org.freedesktop.portal.OpenURI";

// A file manager started on demand by the bus answers only once it runs;
// that start-up is waited for. A peer that never answers costs this long
// before the portal gets its turn (and again before the command fails).
constexpr int kCallTimeoutMs = 25000;

// "<error name>: <message>" for an error the peer (or the bus) sent back;
// GLib's own text for a failure on our side (a timeout, a closed connection).
std::string bus_error_text(const GError* error) {
  g_autofree gchar* name = g_dbus_error_get_remote_error(error);
  if (name == nullptr) return error->message;
  g_autoptr(GError) stripped = g_error_copy(error);
  g_dbus_error_strip_remote_error(stripped);
  return std::string(name) + ": " + stripped->message;
}

Result<void> show_items(GDBusConnection* connection, const std::string& uri, GCancellable* cancellable) {
  const gchar* uris[] = {uri.c_str(), nullptr};
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, kFileManagerName, kFileManagerPath, kFileManagerInterface, "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable, &error);
  if (reply == nullptr) return Error{bus_error_text(error)};
  return {};
}

// The portal is handed the open file rather than its name, so it can show
// what we can read even from inside a sandbox.
Result<void> open_directory(GDBusConnection* connection, const std::string& path, GCancellable* cancellable) {
  // Non-blocking so that a named pipe does not hang the open; nothing is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Error{os_error_text(errno)};
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUnixFDList) fds = g_unix_fd_list_new();
  // The list keeps a duplicate of its own.
  int handle = g_unix_fd_list_append(fds, fd.get(), &error);
  fd.reset();
  if (handle < 0) return Error{error->message};
  g_autoptr(GVariant) reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection, kPortalName, kPortalPath, kOpenUriInterface, "OpenDirectory",
      g_variant_new("(sh@a{sv})", "", handle, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, fds, nullptr, cancellable, &error);
  if (reply == nullptr) return Error{bus_error_text(error)};
  return {};
}

}  // namespace

Result<void> reveal_item(const std::string& path, GCancellable* cancellable,
                         const std::function<bool(const std::string& real)>& allowed) {
  // The file manager shows the file where it really is, not where a link
  // that led to it lives.
  if (path.find('\0') != std::string::npos) return Error{os_error_text(EINVAL)};
  std::optional<std::string> resolved = real_path(path);
  const int resolve_error = errno;
  if (allowed && !allowed(resolved ? *resolved : normalize_lexically(path))) {
    return forbidden_path(path);
  }
  if (!resolved) return Error{os_error_text(resolve_error)};
  const std::string canonical = std::move(*resolved);

  Result<BusConnection> connection = connect_private_bus({}, cancellable);
  if (!connection) return Error{connection.error()};

  g_autofree gchar* uri = g_filename_to_uri(canonical.c_str(), nullptr, nullptr);
  if (uri == nullptr) return Error{std::string(kUrlConversionError)};

  // Whatever went wrong with the file manager (none on the bus, a refusal,
  // no answer), the portal is the second way; only its failure is reported.
  Result<void> shown = show_items(connection.value().get(), uri, cancellable);
  if (shown) return {};
  // Cut short on purpose: no second way, nothing should open any more.
  if (g_cancellable_is_cancelled(cancellable)) return shown;
  return open_directory(connection.value().get(), canonical, cancellable);
}

Result<void> OpenerService::start(ServiceHost& host) {
  host_ = &host;
  return {};
}

bool is_openable_url(std::string_view url) {
  for (char c : url) {
    if (c <= ' ' || c > '~') return false;
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Only web and mail addresses: nothing here opens a file or starts a
// program named by the page.
std::vector<Command> OpenerService::commands() {
  return {{"reveal_item_in_dir", [this](Invocation&& call) { reveal_item_in_dir(std::move(call)); }},
          {"open_url", [this](Invocation&& call) { open_url(std::move(call)); }}};
}

// The desktop's default handler of the scheme (as the user's mimeapps.list
// names it) is started with the address; it is not waited for beyond its
// start.
void OpenerService::open_url(Invocation&& call) {
  Result<std::string> url = args::required<std::string>(call, "url");
  if (!url) return call.responder.reject(url.error());
  if (!is_openable_url(url.value())) {
    return call.responder.reject("Only http, https and mailto addresses are opened: " + url.value());
  }
  host_->desktop_workers().run([url = std::move(url).value(), responder = std::move(call.responder)]() mutable {
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return responder.reject(error->message);
    responder.resolve(nullptr);
  });
}

// The file-access scope applies as to every file command: the page may show
// only what it may open.
void OpenerService::reveal_item_in_dir(Invocation&& call) {
  Result<std::string> path = args::required<std::string>(call, "path");
  if (!path) return call.responder.reject(path.error());
  if (has_parent_component(path.value())) return call.responder.reject(std::string(kUnsafePathError));
  // Judged on the worker, against the file the path reaches then: no file
  // system call on the window's thread.
  auto allowed = [scope = Scope{call.scope.allow, call.scope.deny}, runtime = runtime_,
                  given = path.value()](const std::string& real) {
    return scope_allows(scope, *runtime, real, given);
  };
  // A file manager that never answers holds its thread for up to twice the
  // call's time limit: never one that a read or a save waits for.
  host_->desktop_workers().run(
      [path = std::move(path).value(), allowed = std::move(allowed), exiting = exiting_,
       responder = std::move(call.responder)]() mutable {
        Result<void> revealed = reveal_item(path, exiting.get(), allowed);
        if (!revealed) return responder.reject(revealed.failure());
        responder.resolve(nullptr);
      });
}

void OpenerService::on_exit() { g_cancellable_cancel(exiting_.get()); }

}  // namespace corvel::opener
