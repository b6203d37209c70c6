// A service owns a slice of what the page may ask of the shell, and its
// resources. The application starts services in registration order and tells
// them about the exit in the same order.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "ipc.h"
#include "result.h"

namespace corvel {

class ServiceHost;

class Service {
 public:
  virtual ~Service() = default;

  // The short name used in start-up failures ("log", "fs", ...), which is
  // also the plugin part of its command names ("plugin:fs|...").
  virtual std::string_view name() const = 0;

  // Runs once, before the window exists. A failure ends start-up.
  virtual Result<void> start(ServiceHost& host) {
    (void)host;
    return {};
  }

  // The command table: names after "|" and their handlers. Handlers run on
  // the main thread and answer through the invocation's responder.
  virtual std::vector<Command> commands() { return {}; }

  // Runs on the main thread after the event loop has ended.
  virtual void on_exit() {}
};

using ServiceList = std::vector<std::unique_ptr<Service>>;

}  // namespace corvel
