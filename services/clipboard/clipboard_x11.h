// The X11 clipboard client: a connection of its own to the X server, a
// hidden window that owns the CLIPBOARD selection when we put text on it,
// and a serving thread that answers other programs' requests for that text.
#pragma once

#include <memory>

#include "clipboard_common.h"

namespace corvel::clipboard {

// Connects to the X server named by DISPLAY. The error is the text every
// clipboard call answers when no clipboard can be reached.
Result<std::shared_ptr<Backend>> open_x11_clipboard();

}  // namespace corvel::clipboard
