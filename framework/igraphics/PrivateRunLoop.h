#pragma once

// A run loop of our own on a thread, for a host that offers none. Its callbacks run on
// that thread, so the handlers must take the plug-in's UI lock themselves. Private to
// the framework.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"

namespace iplug::igraphics
{

class PrivateRunLoop final : public Steinberg::Linux::IRunLoop
{
public:
  PrivateRunLoop();
  // Stops and joins the thread; from one of its handlers the thread is joined at the module's
  // exit instead, and ends once that handler returns.
  ~PrivateRunLoop();
  PrivateRunLoop(const PrivateRunLoop&) = delete;
  PrivateRunLoop& operator=(const PrivateRunLoop&) = delete;

  bool Running() const { return mStarted; }
  // Asks the thread to end without waiting for it (safe from a handler).
  void RequestStop();

  // Owned by whoever made it: reference counting never deletes it.
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }

  Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                     Steinberg::Linux::FileDescriptor fd) override;
  Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
  Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                              Steinberg::Linux::TimerInterval milliseconds) override;
  Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

private:
  struct FdEntry
  {
    Steinberg::Linux::IEventHandler* handler;
    int fd;
  };
  struct TimerEntry
  {
    Steinberg::Linux::ITimerHandler* handler;
    int intervalMs;
    long long dueMs;
  };
  // What the thread uses, shared with it so that it outlives a loop destroyed by a handler.
  struct State
  {
    ~State();
    void Wake();

    std::mutex mutex;
    std::vector<FdEntry> fds;
    std::vector<TimerEntry> timers;
    std::atomic<bool> stop{false};
    int wakePipe[2] = {-1, -1};
  };

  static void Loop(State& s);
  // Module exit: every loop a host left behind stops and its thread is joined.
  static void StopAll();

  std::shared_ptr<State> mState;
  bool mStarted = false;
  std::thread mThread; // handed over under the list of loops' mutex
};

} // namespace iplug::igraphics
