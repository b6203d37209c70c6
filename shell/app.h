// The start-up unit: registers and starts the services in their fixed order,
// creates the window, runs the event loop and tells the services about the
// exit.
#pragma once

#include <glib.h>

#include <atomic>
#include <functional>
#include <memory>

#include "shell/service.h"
#include "shell/service_host.h"
#include "shell/window.h"

namespace corvel {

class App final : public ServiceHost {
 public:
  App();
  ~App() override;

  // The whole life of the process; returns its exit status.
  int run(int argc, char** argv);

  void request_exit(int code) override;

  // For the automated tests' driver: called once the window exists.
  void on_window_created(std::function<void(MainWindow&)> hook) { window_hook_ = std::move(hook); }

 private:
  Result<void> start_up();
  void shut_down();

  ServiceList services_;
  std::unique_ptr<MainWindow> window_;
  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::function<void(MainWindow&)> window_hook_;
};

}  // namespace corvel
