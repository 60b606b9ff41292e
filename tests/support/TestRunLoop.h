#pragma once

// A host's run loop (Linux::IRunLoop) that the test pumps itself, on its own thread. Hosts offer
// it to views through their frame, and some to the plug-in on the initialize context.

#include <map>

#include "pluginterfaces/gui/iplugview.h"

namespace testsupport
{

using namespace Steinberg;

class TestRunLoop : public Linux::IRunLoop
{
public:
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
  {
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid))
    {
      addRef();
      *obj = this;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++refs; }
  uint32 PLUGIN_API release() override { return --refs; }
  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* h, Linux::FileDescriptor fd) override
  {
    fds[h] = fd;
    return kResultTrue;
  }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* h) override
  {
    return fds.erase(h) ? kResultTrue : kResultFalse;
  }
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* h, Linux::TimerInterval ms) override
  {
    timers[h] = ms;
    return kResultTrue;
  }
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* h) override
  {
    return timers.erase(h) ? kResultTrue : kResultFalse;
  }

  // Each handler still registered when its turn comes is called once.
  void Pump()
  {
    for (auto [h, fd] : std::map<Linux::IEventHandler*, int>(fds))
      if (fds.count(h))
        h->onFDIsSet(fd);
    for (auto [h, ms] : std::map<Linux::ITimerHandler*, Linux::TimerInterval>(timers))
      if (timers.count(h))
        h->onTimer();
  }

  std::map<Linux::IEventHandler*, int> fds;
  std::map<Linux::ITimerHandler*, Linux::TimerInterval> timers;
  uint32 refs = 1;
};

} // namespace testsupport
