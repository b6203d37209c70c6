// One running instance per session. The first launch owns a well-known name
// on the session bus; a later launch hands its arguments and working
// directory to that owner and ends before it makes a window.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "config.h"
#include "service.h"

namespace corvel {

// Derived from the application identifier with "." and "-" both mapped to
// "_", so identifiers that differ only there share one instance.
std::string single_instance_bus_name(std::string_view app_id);
std::string single_instance_object_path(std::string_view app_id);

inline constexpr char kSingleInstanceInterface[] = "org.SingleInstance.DBus";
inline constexpr char kSingleInstanceMethod[] = "ExecuteCallback";

class SingleInstanceService final : public Service {
 public:
  // How long a later launch waits for a running instance that refuses its
  // files (it is ending) to let go of the name.
  static constexpr std::chrono::milliseconds kTakeOverWait{15000};

  explicit SingleInstanceService(std::string app_id = std::string(config::kAppId),
                                 std::chrono::milliseconds take_over_wait = kTakeOverWait);
  ~SingleInstanceService() override;

  std::string_view name() const override { return "single-instance"; }

  // Without a usable session bus the process simply runs on its own. In a
  // later launch it ends start-up with status 0 once the running instance
  // has taken the files; when that one is ending instead, this launch
  // becomes the instance once the name is free. It fails only when the
  // running instance neither took the files nor ended in time.
  Result<void> start(ServiceHost& host) override;

  // Releases the name and stops the bus thread.
  void on_exit() override;

 private:
  struct Bus;
  std::string app_id_;
  std::chrono::milliseconds take_over_wait_;
  std::unique_ptr<Bus> bus_;
};

}  // namespace corvel
