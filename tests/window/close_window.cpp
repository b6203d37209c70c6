/* Asks a window to close the way a window manager's close button does: a
 * WM_PROTOCOLS / WM_DELETE_WINDOW client message.  With --maximize, asks the
 * window manager to maximize it instead, the way a taskbar does (a
 * _NET_WM_STATE request to the root window).
 * Usage: close-window [--maximize] XID */
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
  const bool maximize = argc == 3 && std::string(argv[1]) == "--maximize";
  if (argc != 2 && !maximize) {
    fprintf(stderr, "usage: close-window [--maximize] XID\n");
    return 2;
  }
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  Window window = (Window)strtoul(argv[argc - 1], NULL, 0);
  XEvent event{};
  if (maximize) {
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1; /* add */
    event.xclient.data.l[1] = (long)XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    event.xclient.data.l[2] = (long)XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    event.xclient.data.l[3] = 1; /* a normal application */
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
  }
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}
