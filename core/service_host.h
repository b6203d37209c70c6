// What a service may ask of the application it runs in. Services never see
// the window; they reach the rest of the program only through this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipc.h"

namespace corvel {

class Resource;
class WorkerPool;

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;

  // Ends the event loop with `code`. Safe from any thread. Called while the
  // services start, it ends start-up instead: the services started so far
  // get their exit notification and the process exits with `code`.
  virtual void request_exit(int code) = 0;

  // The process's arguments, the program path first, as given.
  virtual const std::vector<std::string>& arguments() const = 0;

  // Files a later launch handed over, in its order: opened once the page
  // listens for them, after every list taken before (a window or page
  // still starting gets them once it is ready), and the window comes to
  // the front. False when this instance is ending and cannot open them any
  // more. Safe from any thread.
  virtual bool take_files(std::vector<std::string> files) = 0;

  // Threads for file reads, writes and watch set-up: work that ends on its
  // own, and that every save waits behind. Nothing that waits on another
  // program goes here.
  virtual WorkerPool& workers() = 0;

  // Threads for calls that wait on other programs (the file manager, the
  // clipboard's owner), which may take their time or never answer; however
  // many of them wait, no file command waits with them.
  virtual WorkerPool& desktop_workers() = 0;

  // Sends an app-wide event to the page. Safe from any thread.
  virtual void emit(const std::string& event, const json& payload) = 0;

  // Puts something the page opened into its window's resource table; the
  // page closes it by the returned id. `page` is the calling page
  // (`Invocation::page`): one that has gone since is not given the resource,
  // which is closed at once.
  virtual std::uint32_t add_resource(const std::string& window, std::uint64_t page,
                                     std::shared_ptr<Resource> resource) = 0;
};

}  // namespace corvel
