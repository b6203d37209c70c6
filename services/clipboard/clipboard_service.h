// The desktop clipboard for the page: text in, text out. One connection per
// process, opened when the service starts, through a Wayland data-control
// protocol when the session offers one and through X11 otherwise.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "clipboard_common.h"
#include "service.h"

namespace corvel::clipboard {

inline constexpr std::string_view kWaylandFallbackWarning =
    "Tried to initialize the wayland data control protocol clipboard, but failed. Falling back to the X11 "
    "clipboard protocol. The error was: ";

// The connection as the commands share it: the open client, or the error
// of opening, answered to every call.
class Connection {
 public:
  explicit Connection(Result<std::shared_ptr<Backend>> opened);

  // One call at a time, whatever thread asks.
  Result<std::string> read_text();
  Result<void> write_text(const std::string& text);
  // At exit: hands the text over where the desktop keeps it, then closes.
  void close();

 private:
  std::mutex lock_;
  std::shared_ptr<Backend> backend_;
  std::string error_;
};

struct Opened {
  Result<std::shared_ptr<Backend>> clipboard;
  // The Wayland attempt's failure when X11 was used instead, for the log.
  std::string wayland_error;
};

// Wayland when WAYLAND_DISPLAY is set and the compositor offers data
// control, X11 otherwise.
Opened open_connection();

class ClipboardService final : public Service {
 public:
  ~ClipboardService() override;
  std::string_view name() const override { return "clipboard-manager"; }
  Result<void> start(ServiceHost& host) override;
  std::vector<Command> commands() override;
  void on_exit() override;

 private:
  ServiceHost* host_ = nullptr;
  std::shared_ptr<Connection> connection_;
  unsigned deferred_log_ = 0;  // GLib source of the pending fallback warning
};

}  // namespace corvel::clipboard
