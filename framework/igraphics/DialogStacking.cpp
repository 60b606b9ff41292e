#include "DialogStacking.h"
#include "X11ErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace iplug::igraphics
{

struct DialogStacking::Impl
{
  unsigned long attachTo = 0;
  Display* display = nullptr;
  bool tried = false;
  int errors = 0;
  Window root = 0;
  Atom clientList = 0;
  Atom clientStacking = 0;
  Atom wmPid = 0;
  Atom restack = 0;
  Window dialog = 0;
  // Set by the window manager's changes to its lists, so nothing is read on a quiet frame.
  bool search = true;
  bool check = true;
  int asks = 0; // restack requests since the dialog was last seen uncovered
  std::unordered_map<Window, long> pids; // _NET_WM_PID, -1 for none

  std::vector<Window> List(Atom property) const
  {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Window> list;
    if (XGetWindowProperty(display, root, property, 0, 1 << 16, False, XA_WINDOW, &type, &format, &items, &after,
                           &data) == Success &&
        data && type == XA_WINDOW && format == 32)
    {
      // 32-bit items arrive as longs.
      const unsigned long* ids = reinterpret_cast<const unsigned long*>(data);
      list.assign(ids, ids + items);
    }
    if (data)
      XFree(data);
    return list;
  }

  long PidOf(Window w)
  {
    const auto known = pids.find(w);
    if (known != pids.end())
      return known->second;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, w, wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && type == XA_CARDINAL && format == 32 && items == 1)
      pid = static_cast<long>(*reinterpret_cast<const unsigned long*>(data));
    if (data)
      XFree(data);
    if (pids.size() > 4096) // window ids come back after a while
      pids.clear();
    pids[w] = pid;
    return pid;
  }
};

DialogStacking::DialogStacking(unsigned long attachTo) : mImpl(std::make_unique<Impl>())
{
  mImpl->attachTo = attachTo;
}

DialogStacking::~DialogStacking()
{
  if (mImpl->display)
    XCloseDisplay(mImpl->display);
}

void DialogStacking::Update(pid_t dialogPid)
{
  Impl& d = *mImpl;
  if (dialogPid <= 0 || d.attachTo == 0)
    return;
  if (!d.display)
  {
    if (d.tried)
      return;
    d.tried = true;
    d.display = XOpenDisplay(nullptr);
    if (!d.display)
      return;
    ErrorTrap trap(d.display, d.errors);
    d.root = DefaultRootWindow(d.display);
    d.clientList = XInternAtom(d.display, "_NET_CLIENT_LIST", False);
    d.clientStacking = XInternAtom(d.display, "_NET_CLIENT_LIST_STACKING", False);
    d.wmPid = XInternAtom(d.display, "_NET_WM_PID", False);
    d.restack = XInternAtom(d.display, "_NET_RESTACK_WINDOW", False);
    XSelectInput(d.display, d.root, PropertyChangeMask);
  }
  ErrorTrap trap(d.display, d.errors);
  while (XPending(d.display) > 0)
  {
    XEvent event;
    XNextEvent(d.display, &event);
    if (event.type == PropertyNotify)
    {
      d.search = d.search || event.xproperty.atom == d.clientList;
      d.check = d.check || event.xproperty.atom == d.clientStacking;
    }
  }
  if (!d.dialog && d.search)
  {
    d.search = false;
    for (Window w : d.List(d.clientList))
      if (d.PidOf(w) == dialogPid)
      {
        d.dialog = w;
        d.check = true;
        break;
      }
  }
  if (!d.dialog || !d.check)
    return;
  d.check = false;

  // Bottom to top. The host's windows: the one we attach to and any of this process.
  const std::vector<Window> order = d.List(d.clientStacking);
  const auto at = std::find(order.begin(), order.end(), d.dialog);
  if (at == order.end())
  {
    d.dialog = 0;
    d.search = true;
    return;
  }
  Window cover = 0;
  for (auto above = at + 1; above != order.end(); ++above)
    if (*above == d.attachTo || d.PidOf(*above) == static_cast<long>(getpid()))
      cover = *above;
  if (cover == 0)
  {
    d.asks = 0;
    return;
  }
  // Asked again when the stacking changes (a request made as the dialog appeared can be
  // overtaken by its placement), but not without end: a window manager that will not
  // restack it is left alone until the dialog is seen on top again.
  if (d.asks >= 3)
    return;
  ++d.asks;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = d.dialog;
  event.xclient.message_type = d.restack;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2; // from a pager: a user's request, not an application's
  event.xclient.data.l[1] = static_cast<long>(cover);
  event.xclient.data.l[2] = Above;
  XSendEvent(d.display, d.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(d.display);
}

} // namespace iplug::igraphics
