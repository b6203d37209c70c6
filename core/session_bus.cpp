/*
 * Opens a message bus connection that the returned BusConnection alone owns. Both steps, looking
 * up the address and connecting, block the calling thread until they finish, fail or are
 * cancelled.
 */
#include "session_bus.h"

namespace corvel {

Result<BusConnection> connect_private_bus(const std::string& address, GCancellable* cancellable) {
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* found = nullptr;
  if (address.empty()) {
    // Stays null when the caller gave an address, which is then used as it is.
    found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    if (found == nullptr) return Error{error->message};
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      found != nullptr ? found : address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, &error);
  if (connection == nullptr) return Error{error->message};
  return BusConnection(connection);
}

}  // namespace corvel
