// The start-up unit: creates the bridge, registers and starts the services
// in their fixed order, creates the window, runs the event loop and tells the
// services about the exit.
#pragma once

#include <glib.h>

#include <atomic>
#include <functional>
#include <memory>

#include "bridge.h"
#include "command_line.h"
#include "service.h"
#include "service_host.h"
#include "window.h"
#include "window_state.h"
#include "worker_pool.h"

namespace corvel {

class App final : public ServiceHost {
 public:
  App();
  ~App() override;

  // The whole life of the process; returns its exit status.
  int run(int argc, char** argv);

  void request_exit(int code) override;
  // The user closed the window.
  void close_requested();
  const std::vector<std::string>& arguments() const override { return arguments_; }
  bool take_files(std::vector<std::string> files) override;
  WorkerPool& workers() override { return *workers_; }
  WorkerPool& desktop_workers() override { return *desktop_workers_; }
  void emit(const std::string& event, const json& payload) override;
  std::uint32_t add_resource(const std::string& window, std::uint64_t page, std::shared_ptr<Resource> resource) override;

  // For the automated tests' driver: called once the window exists, before
  // the page loads.
  void on_window_created(std::function<void(MainWindow&)> hook) { window_hook_ = std::move(hook); }

 private:
  // False when start-up ended early on request (a later launch handed its
  // files over); the process then exits with the requested code.
  Result<bool> start_up();
  void register_services();
  std::vector<Command> window_commands();
  void shut_down();
  void finish_workers();
  // Lets the page carry out its pending saves (for a bounded time), then
  // ends the loop. Main thread.
  void finish_saves_then_quit();
  void watch_termination_signals();
  void stop_watching_termination_signals();

  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<WorkerPool> desktop_workers_;
  bool abandon_workers_ = false;
  bool abandon_desktop_workers_ = false;
  std::unique_ptr<Bridge> bridge_;
  ServiceList services_;
  std::unique_ptr<MainWindow> window_;
  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> window_alive_{false};
  bool loop_running_ = false;
  bool finishing_ = false;
  int terminating_signal_ = 0;
  std::vector<guint> signal_sources_;
  std::vector<std::string> arguments_;
  // Main thread; sends through bridge_, which exists before any list can
  // be handed on (only a listening page releases one).
  command_line::HandedFiles handed_files_;
  size_t started_services_ = 0;
  std::function<void(MainWindow&)> window_hook_;
  window_state::WindowStateService* window_state_ = nullptr;  // owned by services_
};

}  // namespace corvel
