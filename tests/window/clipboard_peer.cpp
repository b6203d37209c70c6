/* Other X clients on the clipboard, as the window tests need them.
 *
 *   clipboard-peer silent-owner   takes CLIPBOARD and never answers a request
 *                                 for it (a hung program)
 *   clipboard-peer manager        a clipboard manager: owns CLIPBOARD_MANAGER;
 *                                 asked to save (SAVE_TARGETS), it copies the
 *                                 clipboard's UTF8_STRING text, takes CLIPBOARD
 *                                 and serves that text from then on
 *
 * Prints "ready" once it holds its selection, then runs until killed. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

Display *display;
Window window;
// `slot` names the property on our own window where the clipboard's owner is asked to put its
// text.
Atom clipboard, manager_selection, targets, save_targets, utf8, null_atom, slot;
std::string saved;
bool have_saved = false;

// Ends one request by sending SelectionNotify to the requestor. Selection, target and time are
// copied back so it can match the answer to its request; a property of None means refusal.
void reply(const XSelectionRequestEvent &request, Atom property) {
  XEvent event{};
  event.xselection.type = SelectionNotify;
  event.xselection.requestor = request.requestor;
  event.xselection.selection = request.selection;
  event.xselection.target = request.target;
  event.xselection.property = property;
  event.xselection.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, &event);
  XFlush(display);
}

// Copies the clipboard's text into `saved`; false when the owner gives none
// within a few seconds.
bool copy_clipboard() {
  // Text left from an earlier conversion must go first, or it could be taken for the new answer.
  XDeleteProperty(display, window, slot);
  XConvertSelection(display, clipboard, utf8, slot, window, CurrentTime);
  XFlush(display);
  // Up to 3000 rounds with a pause of one millisecond each, so an owner that never answers costs
  // about three seconds instead of blocking forever.
  for (int waited = 0; waited < 3000; ++waited) {
    XEvent event;
    // Takes only SelectionNotify off the queue. Requests that arrive during the wait stay queued
    // for the main loop.
    while (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
      if (event.xselection.selection != clipboard) continue;
      // None means that the owner refused the target or that nobody owns the clipboard.
      if (event.xselection.property == None) return false;
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char *data = nullptr;
      // The length counts 32-bit units, so 1 << 24 admits 64 MiB. True removes the property once
      // it has been read to its end.
      XGetWindowProperty(display, window, slot, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after,
                         &data);
      // Xlib allocates a buffer even for a property of zero length, so empty text still counts as
      // a copy; null means there was no property to read.
      if (data == nullptr) return false;
      saved.assign(reinterpret_cast<char *>(data), count);
      XFree(data);
      return true;
    }
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

// Offers the saved text as UTF8_STRING and lists that in answer to TARGETS. Every request gets a
// reply, a refusal included, so that no requestor is left waiting.
void serve_saved(const XSelectionRequestEvent &request) {
  // Older clients may name no property; by convention the target's atom then serves as the
  // property name.
  Atom property = request.property != None ? request.property : request.target;
  if (request.selection != clipboard || !have_saved) return reply(request, None);
  if (request.target == targets) {
    // Xlib takes items of format 32 as an array of long, even where long has 64 bits, so a list of
    // 32-bit integers would be misread.
    long list[] = {(long)targets, (long)utf8};
    XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(list), 2);
    return reply(request, property);
  }
  if (request.target == utf8) {
    XChangeProperty(display, request.requestor, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(saved.data()), (int)saved.size());
    return reply(request, property);
  }
  reply(request, None);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 || (strcmp(argv[1], "silent-owner") != 0 && strcmp(argv[1], "manager") != 0)) {
    fprintf(stderr, "usage: clipboard-peer silent-owner|manager\n");
    return 2;
  }
  const bool manager = strcmp(argv[1], "manager") == 0;
  display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  clipboard = XInternAtom(display, "CLIPBOARD", False);
  manager_selection = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  targets = XInternAtom(display, "TARGETS", False);
  save_targets = XInternAtom(display, "SAVE_TARGETS", False);
  utf8 = XInternAtom(display, "UTF8_STRING", False);
  null_atom = XInternAtom(display, "NULL", False);
  slot = XInternAtom(display, "PEER_SLOT", False);

  XSetSelectionOwner(display, manager ? manager_selection : clipboard, window, CurrentTime);
  // XSetSelectionOwner reports no result, so ownership is confirmed by asking the server who holds
  // the selection now.
  if (XGetSelectionOwner(display, manager ? manager_selection : clipboard) != window) {
    fprintf(stderr, "cannot take the selection\n");
    return 1;
  }
  printf("ready\n");
  // Standard output to a pipe is buffered in full, so without the flush a waiting test would not
  // see the line.
  fflush(stdout);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != SelectionRequest || !manager) continue;  // the silent owner ignores everything
    const XSelectionRequestEvent &request = event.xselectionrequest;
    if (request.selection == manager_selection && request.target == save_targets) {
      if (!copy_clipboard()) {
        reply(request, None);
        continue;
      }
      have_saved = true;
      // SAVE_TARGETS is asked for its effect, not for data, so success is an empty property of
      // type NULL.
      XChangeProperty(display, request.requestor, request.property, null_atom, 32, PropModeReplace, nullptr, 0);
      reply(request, request.property);
      // Ownership is taken only after the copy, because the text has to come from the previous
      // owner. From here on, requests for CLIPBOARD arrive in this loop and go to serve_saved.
      XSetSelectionOwner(display, clipboard, window, CurrentTime);
      XFlush(display);
    } else if (request.selection == manager_selection) {
      reply(request, None);
    } else {
      serve_saved(request);
    }
  }
}
