// Brings the page back when the web view's process ends under it (a crash,
// the memory limit, a kill). Without this the window would go on showing
// the last picture while every edit made in it went nowhere.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvel {

class Bridge;
class MainWindow;

namespace view_recovery {

// The shell's event that tells a page it was loaded again after its
// process ended; sent once the page listens for it.
inline constexpr char kRestartedEvent[] = "corvel://view-restarted";

// A process that ends again this soon after a restart is not started
// again on its own, which would only make a loop: the window says so and
// offers a button that loads the page again.
inline constexpr std::chrono::seconds kLoopWindow{10};
inline constexpr std::string_view kStoppedAgainText = "The board view stopped again.";
inline constexpr std::string_view kReloadLabel = "Reload";

class RestartGate {
 public:
  using Clock = std::chrono::steady_clock;
  // Whether a process that ended at `now` is started again; if so, `now`
  // is the last restart.
  bool admit(Clock::time_point now);
  // A restart the user asked for at `now`: it counts like one admitted.
  void restarted(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
};

// When the window's web process ends: logs it, forgets the dead page in the
// bridge (its listeners, watches and channels), loads the page again, which
// brings its tabs back from local storage as at start-up, and tells the new
// page with `kRestartedEvent`; within `kLoopWindow` of the last restart it
// shows the notice instead. The command-line files are not sent again.
void watch(MainWindow& window, Bridge& bridge, const std::string& label);

}  // namespace view_recovery
}  // namespace corvel
