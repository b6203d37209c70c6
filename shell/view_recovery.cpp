#include "view_recovery.h"

#include <memory>

#include "bridge.h"
#include "logging.h"
#include "window.h"

namespace corvel::view_recovery {
namespace {

constexpr std::string_view kLogTarget = "corvel::view";

struct State {
  RestartGate gate;
  bool notice_pending = false;  // main thread only
};

}  // namespace

bool RestartGate::admit(Clock::time_point now) {
  if (last_ && now - *last_ < kLoopWindow) return false;
  last_ = now;
  return true;
}

void RestartGate::restarted(Clock::time_point now) { last_ = now; }

void watch(MainWindow& window, Bridge& bridge, const std::string& label) {
  auto state = std::make_shared<State>();
  bridge.on_page_listen([&bridge, state](const std::string& event) {
    if (event != kRestartedEvent || !state->notice_pending) return;
    state->notice_pending = false;
    bridge.emit(kRestartedEvent, nullptr);
  });
  auto restart = [&window, state] {
    state->notice_pending = true;
    window.load_page();
  };
  window.on_web_process_ended([&window, &bridge, label, state, restart](std::string_view reason) {
    // Whatever comes next, nothing of the dead page may linger: its watches
    // would go on running, and its channel messages could reach a new page.
    bridge.reset_page(label);
    if (!state->gate.admit(RestartGate::Clock::now())) {
      logging::log(logging::Level::kError, kLogTarget,
                   "the web process ended again (" + std::string(reason) + ") within " +
                       std::to_string(kLoopWindow.count()) + " s of the last restart; waiting for the user");
      // The page is gone and cannot say it; the window does, and the
      // person decides when to try again.
      window.show_notice(std::string(kStoppedAgainText), std::string(kReloadLabel), [state, restart] {
        logging::log(logging::Level::kInfo, kLogTarget, "loading the page again on request");
        state->gate.restarted(RestartGate::Clock::now());
        restart();
      });
      return;
    }
    logging::log(logging::Level::kError, kLogTarget,
                 "the web process ended (" + std::string(reason) + "); loading the page again");
    restart();
  });
}

}  // namespace corvel::view_recovery
