// Kept apart: Xlib's macros (Status, None, Bool) clash with our headers.
#include <X11/Xlib.h>

#include <string>

// Asks as a window manager does, leaving the program to close its own window. True means the
// request was sent, not that the window has closed; an id that is no number makes std::stoul
// throw.
bool ask_window_to_close(const std::string& id) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  Window w = std::stoul(id);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(d, w, False, NoEventMask, &e) != 0;
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}
