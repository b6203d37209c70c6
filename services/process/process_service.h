// Ending the program at the page's request. The event loop ends as it does
// when the window closes, so every service still gets its exit notification.
#pragma once

#include "service.h"

namespace corvel::process {

class ProcessService final : public Service {
 public:
  std::string_view name() const override { return "process"; }
  Result<void> start(ServiceHost& host) override;
  std::vector<Command> commands() override;

 private:
  void exit(Invocation&& call);

  ServiceHost* host_ = nullptr;
};

}  // namespace corvel::process
