// Keeps the main window's geometry between runs: read once at start, applied
// when the window is created, followed while it lives, written once at exit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service.h"

// The window is GTK's; naming it here keeps GTK out of every includer.
typedef struct _GtkWindow GtkWindow;  // NOLINT(modernize-use-using): GTK's own declaration

namespace corvel::window_state {

// Which parts of the state are saved and restored.
enum Flag : std::uint32_t {
  kSize = 1,
  kPosition = 2,
  kMaximized = 4,
  kVisible = 8,
  kDecorations = 16,
  kFullscreen = 32,
  kAll = 63,
};

inline constexpr std::string_view kFileName = ".window-state.json";

// Sizes are the inner (content) size, positions the outer top-left corner,
// all in physical pixels of desktop coordinates.
struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
  // A record equal to a default-constructed one says nothing worth applying.
  bool is_neutral() const { return *this == WindowState{}; }
};

using StateMap = std::map<std::string, WindowState>;

// A monitor's area in physical pixels of desktop coordinates.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The file's content as label -> record; nullopt when it is not an object
// of complete, well-typed records or repeats a field inside a record.
std::optional<StateMap> parse(std::string_view text);

// The file's content: labels in map (sorted) order, fields in record order,
// two-space indentation, no trailing newline.
std::string serialize(const StateMap& states);

// Whether any corner of the saved rectangle lies on one of `monitors` (left
// and top edges inclusive, right and bottom exclusive).
bool corner_on_monitor(const WindowState& state, const std::vector<Rect>& monitors);

// "<config dir>/<app id>/.window-state.json", or nullopt without a home.
std::optional<std::string> state_file_path();

class WindowStateService final : public Service {
 public:
  explicit WindowStateService(std::uint32_t flags = kAll) : flags_(flags) {}
  ~WindowStateService() override;

  std::string_view name() const override { return "window-state"; }
  Result<void> start(ServiceHost& host) override;
  void on_exit() override;

  // Called once the window `label` exists and before it is shown: applies
  // the saved state (or records the current one) and starts following the
  // window. Returns whether the window is to be shown.
  bool attach(GtkWindow* window, const std::string& label);

 private:
  struct Tracked {
    WindowStateService* service;
    GtkWindow* window;  // cleared by a weak pointer when GTK destroys it
    std::string label;
    // The outer position seen last; a move is a change from it. It starts
    // where the restore put the window, so the restore itself is no move.
    std::optional<std::pair<std::int32_t, std::int32_t>> last_position;
    // Whether the window was maximized at that position. A window manager
    // can move a window more than once while maximizing it; only the move
    // away from an unmaximized position may become prev_x/prev_y, or the
    // position to restore would be lost to a step of the maximize.
    bool maximized_at_last_position = false;
  };

  bool restore(Tracked& tracked);
  void update_from_window(const Tracked& tracked);
  void save();

  // The window's signal handlers, which see GTK.
  struct Signals;
  friend struct Signals;

  std::uint32_t flags_;
  std::optional<std::string> path_;
  mutable std::mutex cache_lock_;
  StateMap cache_;
  // Held while a restore applies the saved state; event handlers only try
  // it, so the restore's own moves and resizes are not recorded.
  std::mutex restoring_;
  std::vector<std::unique_ptr<Tracked>> windows_;
};

}  // namespace corvel::window_state
