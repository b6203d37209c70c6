// What a service may ask of the application it runs in. Services never see
// the window; they reach the rest of the program only through this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shell/ipc.h"

namespace corvel {

class Resource;
class WorkerPool;

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;

  // Ends the event loop with `code`. Safe from any thread.
  virtual void request_exit(int code) = 0;

  // Threads for work that must not run on the main thread.
  virtual WorkerPool& workers() = 0;

  // Sends an app-wide event to the page. Safe from any thread.
  virtual void emit(const std::string& event, const json& payload) = 0;

  // Puts something the page opened into its window's resource table; the
  // page closes it by the returned id.
  virtual std::uint32_t add_resource(const std::string& window, std::shared_ptr<Resource> resource) = 0;
};

}  // namespace corvel
