/*
 * Remembers the geometry and state of each attached window across runs, in a JSON file under the
 * user's config directory. start() loads the file into cache_, attach() applies the matching
 * record to a window and then connects the handlers that keep the record current, and on_exit()
 * takes a last reading and writes the cache out. Positions and sizes are stored multiplied by the
 * window's scale factor and divided by it again when applied. cache_lock_ guards the map, while
 * restoring_ marks a restore in progress, so that configure events caused by it are not taken for
 * the user's. start() has to come before attach(), or the window finds no saved record.
 */
#include "window_state.h"

#include <gtk/gtk.h>

#include <array>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "config.h"
#include "files.h"
#include "ipc.h"
#include "log.h"
#include "paths.h"

namespace corvel::window_state {
namespace {

constexpr std::string_view kLogTarget = "corvel::window_state";

// Used only to spot repeated keys in parse(). The names must match those in read_record() and
// serialize(); a field missing here could appear twice without being noticed.
constexpr std::array<std::string_view, 10> kFields = {"width",  "height",    "x",       "y",         "prev_x",
                                                       "prev_y", "maximized", "visible", "decorated", "fullscreen"};

bool is_field(const std::string& key) {
  for (std::string_view field : kFields) {
    if (key == field) return true;
  }
  return false;
}

// Leaves `out` untouched unless the value is an integer that fits T. For a 32-bit unsigned T,
// 4294967295 is accepted, while 4294967296, -1 and 1.0 are refused.
template <typename T>
bool read_integer(const json& record, const char* key, T& out) {
  auto found = record.find(key);
  if (found == record.end() || !found->is_number_integer()) return false;
  // The JSON reader stores non-negative literals as unsigned 64-bit, so these are compared as
  // unsigned; read as signed, a value above the int64 maximum would turn negative.
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(value);
    return true;
  }
  auto value = found->get<std::int64_t>();
  if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    return false;
  }
  out = static_cast<T>(value);
  return true;
}

bool read_bool(const json& record, const char* key, bool& out) {
  auto found = record.find(key);
  if (found == record.end() || !found->is_boolean()) return false;
  out = found->get<bool>();
  return true;
}

// All or nothing: one field that is absent, of the wrong type or out of range voids the record.
// Keys it does not know are ignored.
std::optional<WindowState> read_record(const json& record) {
  if (!record.is_object()) return std::nullopt;
  WindowState state;
  if (read_integer(record, "width", state.width) && read_integer(record, "height", state.height) &&
      read_integer(record, "x", state.x) && read_integer(record, "y", state.y) &&
      read_integer(record, "prev_x", state.prev_x) && read_integer(record, "prev_y", state.prev_y) &&
      read_bool(record, "maximized", state.maximized) && read_bool(record, "visible", state.visible) &&
      read_bool(record, "decorated", state.decorated) && read_bool(record, "fullscreen", state.fullscreen)) {
    return state;
  }
  return std::nullopt;
}

const char* text_of(bool value) { return value ? "true" : "false"; }

// At least 1, because restore() divides by the result.
int scale_of(GtkWindow* window) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return scale > 0 ? scale : 1;
}

// A window not yet realized has no GdkWindow. Then only the maximized bit can be told, and full
// screen and minimized read as not set.
GdkWindowState gdk_state_of(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window != nullptr) return gdk_window_get_state(gdk_window);
  return gtk_window_is_maximized(window) ? GDK_WINDOW_STATE_MAXIMIZED : static_cast<GdkWindowState>(0);
}

// GDK reports monitors in logical units, so each is multiplied by its own scale to compare with
// saved positions: a 1920x1080 area at x 1920 with scale 2 becomes 3840x2160 at x 3840. Without a
// display the list is empty, and no saved position is then applied.
std::vector<Rect> current_monitors() {
  std::vector<Rect> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    monitors.push_back({area.x * scale, area.y * scale, area.width * scale, area.height * scale});
  }
  return monitors;
}

// "/a/b" gives "/a"; "/b" and a path without a slash both give "/".
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

// Returns nothing for text that is not JSON, a top level that is not an object, a repeated field
// or a single unreadable record, so the caller gets either the whole map or none of it.
std::optional<StateMap> parse(std::string_view text) {
  // The JSON reader keeps the last of two equal keys without a word; a record
  // that names a field twice is ambiguous, so the keys are counted here. Each
  // open container gets a slot; only records (objects directly inside the
  // top-level object) are checked.
  struct Container {
    bool object;
    std::set<std::string> keys;
  };
  std::vector<Container> open;
  bool repeated = false;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.push_back({true, {}});
        break;
      case json::parse_event_t::array_start:
        open.push_back({false, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        // Two open objects mean that the key sits directly in a record. In {"main": {"x": 1, "x":
        // 2}} the second "x" fails to insert and sets `repeated`. Window labels are seen at depth
        // one and deeper keys at three or more, so neither is counted.
        if (open.size() == 2 && open[0].object && open[1].object && parsed.is_string()) {
          const std::string& key = parsed.get_ref<const std::string&>();
          if (is_field(key) && !open[1].keys.insert(key).second) repeated = true;
        }
        break;
      case json::parse_event_t::value:
        break;
    }
    // True keeps the element; the callback only watches and filters nothing out.
    return true;
  };
  // With exceptions off, a syntax error or empty text yields a discarded value, which the next
  // line turns into "no state".
  json document = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (document.is_discarded() || repeated || !document.is_object()) return std::nullopt;
  StateMap states;
  for (auto& [label, record] : document.items()) {
    std::optional<WindowState> state = read_record(record);
    if (!state) return std::nullopt;
    states[label] = *state;
  }
  return states;
}

// Written by hand so that the fields keep this order and layout. Each name has to stay as
// read_record() expects it, since one missing field makes parse() refuse the whole file.
std::string serialize(const StateMap& states) {
  if (states.empty()) return "{}";
  std::ostringstream out;
  out << "{\n";
  bool first = true;
  for (const auto& [label, state] : states) {
    if (!first) out << ",\n";
    first = false;
    // The label goes through the JSON writer for quoting and escaping; `replace` substitutes bytes
    // that are not UTF-8, where the default handler would throw.
    out << "  " << json(label).dump(-1, ' ', false, json::error_handler_t::replace) << ": {\n"
        << "    \"width\": " << state.width << ",\n"
        << "    \"height\": " << state.height << ",\n"
        << "    \"x\": " << state.x << ",\n"
        << "    \"y\": " << state.y << ",\n"
        << "    \"prev_x\": " << state.prev_x << ",\n"
        << "    \"prev_y\": " << state.prev_y << ",\n"
        << "    \"maximized\": " << text_of(state.maximized) << ",\n"
        << "    \"visible\": " << text_of(state.visible) << ",\n"
        << "    \"decorated\": " << text_of(state.decorated) << ",\n"
        << "    \"fullscreen\": " << text_of(state.fullscreen) << "\n"
        << "  }";
  }
  out << "\n}";
  return out.str();
}

// One corner on one monitor is enough. On a 1920x1080 monitor at 0,0, a window at x -100, y 50 and
// 800 wide passes by its top right corner at 700,50.
bool corner_on_monitor(const WindowState& state, const std::vector<Rect>& monitors) {
  // 64-bit sums: a saved x near the i32 limit plus a width must not wrap.
  const std::int64_t left = state.x;
  const std::int64_t top = state.y;
  const std::int64_t right = left + state.width;
  const std::int64_t bottom = top + state.height;
  const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners = {
      {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
  for (const Rect& monitor : monitors) {
    const std::int64_t m_left = monitor.x;
    const std::int64_t m_top = monitor.y;
    const std::int64_t m_right = m_left + monitor.width;
    const std::int64_t m_bottom = m_top + monitor.height;
    for (const auto& [cx, cy] : corners) {
      // Right and bottom edges are exclusive: x 1919 lies on a monitor 1920 wide at 0, and x 1920
      // belongs to its neighbour.
      if (cx >= m_left && cx < m_right && cy >= m_top && cy < m_bottom) return true;
    }
  }
  return false;
}

// Empty when there is no config directory; start() then loads nothing and save() writes nothing.
std::optional<std::string> state_file_path() {
  std::optional<std::string> config = user_config_dir();
  if (!config) return std::nullopt;
  return join_path(join_path(*config, config::kAppId), kFileName);
}

// The signal handlers hold raw pointers to the Tracked entries, so they are disconnected before
// windows_ frees those. A window already destroyed has a null pointer here and is skipped.
WindowStateService::~WindowStateService() {
  for (auto& tracked : windows_) {
    if (tracked->window != nullptr) g_signal_handlers_disconnect_by_data(tracked->window, tracked.get());
  }
}

// Never fails the start-up: a file that is missing, unreadable or invalid just leaves the cache
// empty. path_ stays set in those cases, so save() can still write a new file.
Result<void> WindowStateService::start(ServiceHost&) {
  path_ = state_file_path();
  if (!path_) return {};
  std::ifstream file(*path_, std::ios::binary);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return {};
  std::optional<StateMap> states = parse(text.str());
  if (!states) {
    logging::log(logging::Level::kDebug, kLogTarget, "the window state file is not valid; starting without it");
    return {};
  }
  std::lock_guard guard(cache_lock_);
  cache_ = std::move(*states);
  return {};
}

// GTK calls these as plain C callbacks with the Tracked entry as `data`; being nested in the
// service lets them reach its private members.
struct WindowStateService::Signals {
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer data);
};

// Returns whether the caller should show the window. The entry is held by pointer because the
// signals keep its address, which must not change when windows_ grows.
bool WindowStateService::attach(GtkWindow* window, const std::string& label) {
  if (window == nullptr) return true;
  auto owned = std::make_unique<Tracked>(Tracked{this, window, label, std::nullopt});
  Tracked* tracked = owned.get();
  windows_.push_back(std::move(owned));

  bool show = true;
  {
    std::lock_guard restoring(restoring_);
    show = restore(*tracked);
  }

  // Connected only after the restore, so these handlers see no half-applied state from it.
  g_signal_connect(window, "configure-event", G_CALLBACK(Signals::on_configure), tracked);
  g_signal_connect(window, "delete-event", G_CALLBACK(Signals::on_delete), tracked);
  // Once the window is gone, the null pointer makes update_from_window() return early at exit, and
  // the cached record from before the destruction is what gets saved.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     auto* self = static_cast<Tracked*>(data);
                     g_signal_handlers_disconnect_by_data(widget, data);
                     self->window = nullptr;
                   }),
                   tracked);
  return show;
}

// Runs with the restore lock held. The saved state is applied step by step;
// a step that cannot be carried out ends the restore, and the window keeps
// what was applied so far (and is shown: a window nobody can see would be
// worse than a wrong geometry).
bool WindowStateService::restore(Tracked& tracked) {
  GtkWindow* window = tracked.window;
  const int scale = scale_of(window);
  // Copied out under the lock, so the GTK calls below run without holding it. A neutral record
  // counts as none.
  std::optional<WindowState> saved;
  {
    std::lock_guard guard(cache_lock_);
    auto found = cache_.find(tracked.label);
    if (found != cache_.end() && !found->second.is_neutral()) saved = found->second;
  }

  // With nothing to restore, the window's present state becomes its first record, in scaled units:
  // 800x600 at scale 2 is stored as 1600x1200.
  if (!saved) {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_get_position(window, &x, &y);
    WindowState now;
    now.width = static_cast<std::uint32_t>(std::max(width, 0) * scale);
    now.height = static_cast<std::uint32_t>(std::max(height, 0) * scale);
    now.x = x * scale;
    now.y = y * scale;
    now.maximized = gtk_window_is_maximized(window);
    now.visible = true;  // about to be shown
    now.decorated = gtk_window_get_decorated(window);
    now.fullscreen = (gdk_state_of(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    std::lock_guard guard(cache_lock_);
    cache_[tracked.label] = now;
    return true;
  }

  const WindowState& state = *saved;
  if (flags_ & kDecorations) gtk_window_set_decorated(window, state.decorated);
  if (flags_ & kPosition) {
    if (corner_on_monitor(state, current_monitors())) {
      // A record saved while maximized holds the maximized window's place in x/y; the place to
      // return to afterwards is in prev_x/prev_y.
      const std::int32_t x = state.maximized ? state.prev_x : state.x;
      const std::int32_t y = state.maximized ? state.prev_y : state.y;
      gtk_window_move(window, x / scale, y / scale);
      // Remembered so that a configure event reporting this same position does not count as a
      // move.
      tracked.last_position = {x, y};
      // The entry's x/y are the maximized window's; prev_x/prev_y must stay.
      tracked.maximized_at_last_position = state.maximized && (flags_ & kMaximized);
    }
  }
  if (flags_ & kSize) {
    if (state.width / scale == 0 || state.height / scale == 0) return true;  // GTK takes no empty size
    gtk_window_resize(window, static_cast<int>(state.width / scale), static_cast<int>(state.height / scale));
  }
  // Comes after the move and resize, so the normal geometry is already set for when the window
  // leaves the maximized state.
  if ((flags_ & kMaximized) && state.maximized) gtk_window_maximize(window);
  if (flags_ & kFullscreen) {
    if (state.fullscreen) {
      gtk_window_fullscreen(window);
    } else {
      gtk_window_unfullscreen(window);
    }
  }
  return (flags_ & kVisible) ? state.visible : true;
}

gboolean WindowStateService::Signals::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  WindowStateService* self = tracked->service;
  // Tries the lock rather than waiting for it: an event that arrives during a restore is dropped,
  // and the record being applied is not overwritten.
  std::unique_lock restoring(self->restoring_, std::try_to_lock);
  if (!restoring.owns_lock()) return FALSE;
  GtkWindow* window = GTK_WINDOW(widget);
  const int scale = scale_of(window);
  const GdkWindowState state = gdk_state_of(window);
  const bool minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  const bool maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  const std::pair<std::int32_t, std::int32_t> position{x * scale, y * scale};

  std::lock_guard guard(self->cache_lock_);
  WindowState& entry = self->cache_[tracked->label];
  // A maximized or minimized window leaves the size alone, so the record keeps the last normal
  // size.
  if ((self->flags_ & kSize) && !maximized && !minimized && event->width > 0 && event->height > 0) {
    entry.width = static_cast<std::uint32_t>(event->width * scale);
    entry.height = static_cast<std::uint32_t>(event->height * scale);
  }
  // Before a first position is known, the record's own x/y serve as the comparison.
  const bool moved = tracked->last_position ? *tracked->last_position != position
                                            : position != std::pair{entry.x, entry.y};
  if ((self->flags_ & kPosition) && !minimized && moved) {
    // Say the record is at 100,50 and the window is maximized to 0,0: prev becomes 100,50 and x/y
    // become 0,0. The next move starts from a maximized position, so prev stays at 100,50 instead
    // of taking 0,0.
    if (!tracked->maximized_at_last_position) {
      entry.prev_x = entry.x;
      entry.prev_y = entry.y;
    }
    entry.x = position.first;
    entry.y = position.second;
  }
  if (!minimized) {
    tracked->last_position = position;
    tracked->maximized_at_last_position = maximized;
  }
  return FALSE;
}

// The last reading while the window still exists; on_exit() can no longer query it once it is
// destroyed.
gboolean WindowStateService::Signals::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  tracked->service->update_from_window(*tracked);
  return FALSE;  // the window closes as usual
}

// Reads the window directly, for properties that the configure handler does not record. A flag
// that is off leaves its field as it was loaded or first recorded.
void WindowStateService::update_from_window(const Tracked& tracked) {
  GtkWindow* window = tracked.window;
  if (window == nullptr) return;
  const int scale = scale_of(window);
  const GdkWindowState state = gdk_state_of(window);
  const bool maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;

  std::lock_guard guard(cache_lock_);
  WindowState& entry = cache_[tracked.label];
  if (flags_ & kMaximized) entry.maximized = maximized;
  if (flags_ & kFullscreen) entry.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (flags_ & kDecorations) entry.decorated = gtk_window_get_decorated(window);
  if (flags_ & kVisible) entry.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  // Size and position of a maximized or minimized window are not its normal ones, so they are left
  // as on_configure() last set them.
  if (maximized || minimized) return;
  if (flags_ & kSize) {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    if (width > 0 && height > 0) {
      entry.width = static_cast<std::uint32_t>(width * scale);
      entry.height = static_cast<std::uint32_t>(height * scale);
    }
  }
  if (flags_ & kPosition) {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    entry.x = x * scale;
    entry.y = y * scale;
  }
}

void WindowStateService::on_exit() {
  // A later launch that handed its files over never had a window; it must not
  // write over the state the running instance will save.
  if (windows_.empty()) return;
  for (const auto& tracked : windows_) update_from_window(*tracked);
  save();
}

// The text is built under the lock, and the disk is touched only after it is released. Failure is
// not reported to the caller; the state of this run is then simply not kept.
void WindowStateService::save() {
  if (!path_) return;
  std::string text;
  {
    std::lock_guard guard(cache_lock_);
    text = serialize(cache_);
  }
  if (make_directories(directory_of(*path_)) != 0) return;
  // The file is the program's own: it keeps the mode it always had, and
  // nobody else's hard link or ownership to keep.
  if (replace_file(*path_, text, 0644) != 0) {
    logging::log(logging::Level::kDebug, kLogTarget, "the window state could not be saved");
  }
}

}  // namespace corvel::window_state
