#include "display_loss.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>

#include "log.h"
#include "logging.h"

namespace corvel::display_loss {
namespace {

constexpr std::string_view kLogTarget = "corvel::display";

// Set once, before the handler can run, and never freed: the handler may
// run while the program is ending.
std::function<void()>* g_before_end = nullptr;
std::atomic<bool> g_ending{false};

// Xlib ends the process when this returns; GTK's own handler would end it
// at once, mid-save.
int on_x_io_error(Display*) {
  if (!g_ending.exchange(true)) {
    logging::log(logging::Level::kWarn, kLogTarget,
                 "the connection to the display was lost; finishing the writes already under way");
    if (g_before_end != nullptr) (*g_before_end)();
  }
  ::_exit(1);
}

}  // namespace

void watch(std::function<void()> before_end) {
  if (g_before_end == nullptr) g_before_end = new std::function<void()>(std::move(before_end));
  // On Wayland GTK only logs the loss before it ends the process.
  logging::on_display_lost([] {
    if (!g_ending.exchange(true) && g_before_end != nullptr) (*g_before_end)();
  });
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(on_x_io_error);
}

}  // namespace corvel::display_loss
