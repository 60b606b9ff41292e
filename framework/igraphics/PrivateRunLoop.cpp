/*
 * Implements the VST3 Linux IRunLoop on a private thread. Handlers for file descriptors and timers
 * are registered from any thread into a mutex-guarded State shared with that thread. A nonblocking
 * pipe wakes the thread's poll, so registrations and stop requests act at once. Each pass copies
 * the fds, derives a timeout from the nearest timer capped at 100 ms, polls, and collects ready
 * and due handlers under the lock. It then calls each one unlocked after checking that it is still
 * registered. Started loops are listed globally so StopAll, registered as a module exit hook, can
 * join threads the host never destroyed. mThread changes hands only under that list's mutex.
 */
#include "PrivateRunLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "SharedThread.h"

#include <algorithm>
#include <chrono>
#include <climits>

using namespace Steinberg;

namespace iplug::igraphics
{

namespace
{

long long NowMs()
{
  using namespace std::chrono;
  // The steady clock keeps timer deadlines unaffected by wall-clock changes.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The loops alive, so that the module's exit can stop those a host never destroyed.
struct LiveLoops
{
  std::mutex mutex;
  std::vector<PrivateRunLoop*> loops;
};

// Never destroyed: a static destructor at unload must not pull the list from under a loop.
LiveLoops& Live()
{
  static auto* live = new LiveLoops;
  return *live;
}

} // namespace

PrivateRunLoop::State::~State()
{
  // Closes only the ends that were opened; -1 marks none. State dies with the last shared_ptr,
  // which is the object's or the thread's copy.
  for (int fd : wakePipe)
    if (fd >= 0)
      close(fd);
}

void PrivateRunLoop::State::Wake()
{
  if (wakePipe[1] >= 0)
  {
    const char byte = 1;
    // The write may fail when the pipe is full, but unread bytes already make poll return, so no
    // wakeup is lost.
    [[maybe_unused]] const ssize_t n = write(wakePipe[1], &byte, 1);
  }
}

PrivateRunLoop::PrivateRunLoop() : mState(std::make_shared<State>())
{
  if (pipe2(mState->wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
  {
    // Without a pipe no thread starts, Running stays false and Wake does nothing.
    mState->wakePipe[0] = mState->wakePipe[1] = -1;
    return;
  }
  try
  {
    AddModuleExitHook(&PrivateRunLoop::StopAll);
    LiveLoops& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    // The loop is listed before the thread is assigned, under the list's lock, so StopAll never
    // sees mThread half-assigned.
    live.loops.push_back(this);
    try
    {
      // The lambda holds its own shared_ptr, so State outlives a loop destroyed while its thread
      // runs.
      mThread = std::thread([state = mState] { Loop(*state); });
      mStarted = true;
    }
    catch (...)
    {
      // Thread creation failed, so the loop leaves the list before the outer catch swallows the
      // error.
      live.loops.pop_back();
      throw;
    }
  }
  catch (...)
  {
    // No thread: the view stays without timers rather than failing the host.
  }
}

PrivateRunLoop::~PrivateRunLoop()
{
  RequestStop();
  std::thread thread;
  {
    LiveLoops& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    std::erase(live.loops, this);
    // If StopAll already took the thread, this takes an empty one.
    thread = std::move(mThread);
  }
  JoinThread(thread);
}

void PrivateRunLoop::StopAll()
{
  // One at a time, each joined unlocked: nothing here allocates, so nothing escapes the exit.
  for (;;)
  {
    std::thread thread;
    {
      LiveLoops& live = Live();
      std::lock_guard<std::mutex> lock(live.mutex);
      // Every listed loop is asked to stop, but at most one thread is taken per pass. Joining
      // happens unlocked, and the pass repeats until no listed loop has a joinable thread.
      for (PrivateRunLoop* loop : live.loops)
      {
        loop->RequestStop();
        if (loop->mThread.joinable())
        {
          thread = std::move(loop->mThread);
          break;
        }
      }
    }
    if (!thread.joinable())
      return;
    JoinThread(thread);
  }
}

void PrivateRunLoop::RequestStop()
{
  mState->stop = true;
  mState->Wake();
}

tresult PLUGIN_API PrivateRunLoop::queryInterface(const TUID iid, void** obj)
{
  if (!obj)
    return kInvalidArgument;
  if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid))
  {
    *obj = static_cast<Linux::IRunLoop*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

tresult PLUGIN_API PrivateRunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
  if (!handler || fd < 0)
    return kInvalidArgument;
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->fds.push_back({handler, fd});
  }
  // Wakes the thread so the new fd joins the next poll instead of waiting out the timeout.
  mState->Wake();
  return kResultTrue;
}

tresult PLUGIN_API PrivateRunLoop::unregisterEventHandler(Linux::IEventHandler* handler)
{
  std::lock_guard<std::mutex> lock(mState->mutex);
  const auto before = mState->fds.size();
  // Removes every entry for that handler; kResultTrue means at least one was found.
  std::erase_if(mState->fds, [handler](const FdEntry& e) { return e.handler == handler; });
  return mState->fds.size() != before ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API PrivateRunLoop::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
  if (!handler || milliseconds == 0)
    return kInvalidArgument;
  const int interval = static_cast<int>(std::min<Linux::TimerInterval>(milliseconds, INT_MAX));
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    // Example: 16 ms registered at time 1000 is first due at 1016. Larger intervals are capped at
    // INT_MAX.
    mState->timers.push_back({handler, interval, NowMs() + interval});
  }
  mState->Wake();
  return kResultTrue;
}

tresult PLUGIN_API PrivateRunLoop::unregisterTimer(Linux::ITimerHandler* handler)
{
  std::lock_guard<std::mutex> lock(mState->mutex);
  const auto before = mState->timers.size();
  std::erase_if(mState->timers, [handler](const TimerEntry& e) { return e.handler == handler; });
  return mState->timers.size() != before ? kResultTrue : kResultFalse;
}

void PrivateRunLoop::Loop(State& s)
{
  std::vector<pollfd> polled;
  std::vector<Linux::IEventHandler*> ready;
  std::vector<Linux::ITimerHandler*> due;
  while (!s.stop)
  {
    // The 100 ms cap bounds how long a pass waits when no timer is due sooner.
    int timeout = 100;
    polled.assign(1, pollfd{s.wakePipe[0], POLLIN, 0});
    std::vector<FdEntry> fds;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      fds = s.fds;
      const long long now = NowMs();
      for (const TimerEntry& t : s.timers)
        timeout = static_cast<int>(std::clamp<long long>(t.dueMs - now, 0, timeout));
    }
    for (const FdEntry& e : fds)
      polled.push_back(pollfd{e.fd, POLLIN, 0});
    if (poll(polled.data(), polled.size(), timeout) < 0)
      continue;
    if (s.stop)
      break;
    if (polled[0].revents)
    {
      char drain[64];
      // Draining every wake byte keeps the next poll from returning at once.
      while (read(s.wakePipe[0], drain, sizeof(drain)) > 0)
      {
      }
    }

    ready.clear();
    for (size_t i = 1; i < polled.size(); ++i)
      if (polled[i].revents)
        ready.push_back(fds[i - 1].handler);
    due.clear();
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      const long long now = NowMs();
      for (TimerEntry& t : s.timers)
        if (t.dueMs <= now)
        {
          due.push_back(t.handler);
          // Adding the interval keeps the cadence. Example: due 1016, interval 16 and now 1100
          // give max(1032, 1101) = 1101, a single call rather than a burst of catch-up calls.
          t.dueMs = std::max(t.dueMs + t.intervalMs, now + 1);
        }
    }
    // A handler may unregister others (or itself): each is checked again just before
    // its call.
    for (auto* h : ready)
    {
      bool still;
      int fd = -1;
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = std::find_if(s.fds.begin(), s.fds.end(), [h](const FdEntry& e) { return e.handler == h; });
        still = it != s.fds.end();
        // The fd passed is the handler's current registration, not the one polled.
        if (still)
          fd = it->fd;
      }
      if (still && !s.stop)
        h->onFDIsSet(fd);
    }
    for (auto* h : due)
    {
      bool still;
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        still = std::any_of(s.timers.begin(), s.timers.end(), [h](const TimerEntry& e) { return e.handler == h; });
      }
      if (still && !s.stop)
        h->onTimer();
    }
  }
}

} // namespace iplug::igraphics
