// A service host for unit tests: real worker threads, recorded events.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge.h"
#include "service_host.h"
#include "worker_pool.h"

namespace corvel::testing {

// Stands in for the service host in tests: work runs on two real pools of four threads, while
// events, resources and the exit code are kept in public fields for the test to inspect. Events
// and resources are recorded under one shared lock, as jobs on different pool threads may report
// at once. Setting the ending flag makes the host refuse files.
class FakeHost final : public ServiceHost {
 public:
  void request_exit(int code) override { exit_code = code; }
  const std::vector<std::string>& arguments() const override { return args; }
  bool take_files(std::vector<std::string> files) override {
    std::lock_guard guard(lock);
    // Counted before the check on ending, so refused calls count too.
    ++presented;
    if (ending) return false;
    events.emplace_back("files-to-open", json(files));
    return true;
  }
  WorkerPool& workers() override { return pool; }
  WorkerPool& desktop_workers() override { return desktop_pool; }
  void emit(const std::string& event, const json& payload) override {
    std::lock_guard guard(lock);
    events.emplace_back(event, payload);
  }
  std::uint32_t add_resource(const std::string&, std::uint64_t, std::shared_ptr<Resource> resource) override {
    std::lock_guard guard(lock);
    resources.push_back(std::move(resource));
    // The id is the size after the push: the first resource gets 1 and sits at index 0.
    return static_cast<std::uint32_t>(resources.size());
  }

  WorkerPool pool{4};
  WorkerPool desktop_pool{4};
  std::mutex lock;
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::shared_ptr<Resource>> resources;
  // Stays -1 until an exit is requested, which tells no request from exit code 0.
  int exit_code = -1;
  std::vector<std::string> args{"corvel"};
  bool ending = false;
  int presented = 0;
};

}  // namespace corvel::testing
