#pragma once

#include <memory>
#include <sys/types.h>

namespace iplug::igraphics
{

// Keeps a dialog program's window above the host's windows where the window manager lets
// a host cover it: a plug-in window raised over its own question, or the host's main
// window clicked while the question is up. Restacks only, never focuses: a key meant for
// the host must not answer the question. Windows of other programs may still cover it.
// Talks X11 on a connection of its own, opened when first needed. UI thread only.
class DialogStacking
{
public:
  // attachTo: the host's top-level window the dialog belongs to.
  explicit DialogStacking(unsigned long attachTo);
  ~DialogStacking();
  DialogStacking(const DialogStacking&) = delete;
  DialogStacking& operator=(const DialogStacking&) = delete;

  // Called on every poll of the running dialog, with its program's process id.
  void Update(pid_t dialogPid);

private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

} // namespace iplug::igraphics
