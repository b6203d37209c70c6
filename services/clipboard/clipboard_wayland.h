// The Wayland clipboard client: a connection of its own to the compositor
// named by WAYLAND_DISPLAY, bound to the seat's data device of one of the
// data-control protocols, with an event thread that keeps the current
// selection in view and serves our text to readers.
#pragma once

#include <memory>

#include "clipboard_common.h"

namespace corvel::clipboard {

// Fails with a description of what was missing (no compositor, no seat, no
// data-control protocol); the caller falls back to X11.
Result<std::shared_ptr<Backend>> open_wayland_clipboard();

}  // namespace corvel::clipboard
