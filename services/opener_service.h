// Shows a file in the desktop's file manager with the file selected: the
// freedesktop file-manager interface first, the desktop portal second.
#pragma once

#include <string>

#include "service.h"

namespace corvel::opener {

inline constexpr std::string_view kUrlConversionError = "Failed to convert path to file:// url";

// Blocks until the bus has answered; run it off the main thread. The error
// is the text the command answers.
Result<void> reveal_item(const std::string& path);

class OpenerService final : public Service {
 public:
  std::string_view name() const override { return "opener"; }
  Result<void> start(ServiceHost& host) override;
  std::vector<Command> commands() override;

 private:
  void reveal_item_in_dir(Invocation&& call);

  ServiceHost* host_ = nullptr;
};

}  // namespace corvel::opener
