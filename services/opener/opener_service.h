// Shows a file in the desktop's file manager with the file selected: the
// freedesktop file-manager interface first, the desktop portal second. And
// hands a web or mail address to the user's default browser or mail
// program (never loaded here).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "file_scope.h"
#include "service.h"

namespace corvel::opener {

inline constexpr std::string_view kUrlConversionError = "Failed to convert path to file:// url";

// Blocks until the bus has answered or `cancellable` is cancelled; run it
// off the main thread. The error is the text the command answers. With
// `allowed`, the file is shown only where that judges the path it really
// reaches (or, when it reaches none, the path as given) in scope; a path out
// of scope is refused whether it exists or not, so the answer tells nothing
// about files outside.
Result<void> reveal_item(const std::string& path, GCancellable* cancellable = nullptr,
                         const std::function<bool(const std::string& real)>& allowed = {});

// Whether `url` is an address the default browser may be handed: an http,
// https or mailto one (scheme in any case), printable ASCII without spaces.
bool is_openable_url(std::string_view url);

class OpenerService final : public Service {
 public:
  // The files the user picked in dialogs count as in scope here too.
  explicit OpenerService(std::shared_ptr<const RuntimeAllowList> runtime) : runtime_(std::move(runtime)) {}
  std::string_view name() const override { return "opener"; }
  Result<void> start(ServiceHost& host) override;
  std::vector<Command> commands() override;
  // Cuts short the reveals still waiting for an answer, so the program does
  // not wait for a file manager that may never give one.
  void on_exit() override;

 private:
  void reveal_item_in_dir(Invocation&& call);
  void open_url(Invocation&& call);

  ServiceHost* host_ = nullptr;
  std::shared_ptr<const RuntimeAllowList> runtime_;
  std::shared_ptr<GCancellable> exiting_{g_cancellable_new(), g_object_unref};
};

}  // namespace corvel::opener
