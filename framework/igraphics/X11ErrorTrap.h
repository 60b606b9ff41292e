#pragma once

// For the files that talk X11 on a connection of their own; no public header includes it.

#include <X11/Xlib.h>

#include <mutex>
#include <vector>

namespace iplug::igraphics
{

// Xlib's error handler is one per process and its default ends the process. While we
// talk to our connection, errors on it are counted instead; errors on any other
// connection (the host's) still reach the handler that was there before.
class ErrorTrap
{
public:
  ErrorTrap(Display* display, int& counter) : mLock(Mutex())
  {
    State& s = GetState();
    if (s.depth++ == 0)
      s.previous = XSetErrorHandler(&Handler);
    s.trapped.push_back({display, &counter});
  }

  ~ErrorTrap()
  {
    State& s = GetState();
    s.trapped.pop_back();
    if (--s.depth == 0)
      XSetErrorHandler(s.previous);
  }

  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
  struct Trapped
  {
    Display* display;
    int* counter;
  };
  struct State
  {
    int depth = 0;
    XErrorHandler previous = nullptr;
    std::vector<Trapped> trapped;
  };

  static std::recursive_mutex& Mutex()
  {
    static std::recursive_mutex mutex;
    return mutex;
  }
  static State& GetState()
  {
    static State state;
    return state;
  }
  static int Handler(Display* display, XErrorEvent* error)
  {
    State& s = GetState();
    for (const Trapped& t : s.trapped)
      if (t.display == display)
      {
        ++*t.counter;
        return 0;
      }
    return s.previous ? s.previous(display, error) : 0;
  }

  std::lock_guard<std::recursive_mutex> mLock;
};

} // namespace iplug::igraphics
