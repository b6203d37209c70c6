// Private connections to the session bus.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "result.h"

namespace corvel {

// Closed as well as released: a private connection is nobody else's.
struct CloseConnection {
  void operator()(GDBusConnection* connection) const {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
};
using BusConnection = std::unique_ptr<GDBusConnection, CloseConnection>;

// A connection of our own rather than the process-wide shared one, which
// would end the whole program if the bus went away (its exit-on-close). To
// `address`, or to the session bus's address when that is empty.
Result<BusConnection> connect_private_bus(const std::string& address = {}, GCancellable* cancellable = nullptr);

}  // namespace corvel
