// The display going away (the X server or the compositor ended, a remote
// session dropped) ends the program from inside the toolkit, with no event
// loop left to finish anything. What is already handed to the file workers
// (saves, drafts) is let finish first: on X11 from Xlib's I/O error
// handler, on Wayland from the log record GTK writes before it ends.
#pragma once

#include <functional>

namespace corvel::display_loss {

// `before_end` runs once, on whichever thread lost the display, before the
// process ends with status 1 (as the toolkit would end it). It must return
// within a bounded time.
void watch(std::function<void()> before_end);

}  // namespace corvel::display_loss
