#include "SharedThread.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

namespace iplug
{

namespace
{

struct ExitHooks
{
  std::mutex mutex;
  std::vector<void (*)()> hooks;
  std::vector<std::thread> retired; // threads that ended themselves, to be joined at exit
};

// Never destroyed: hooks may still be added while static destructors run.
ExitHooks& Hooks()
{
  static auto* hooks = new ExitHooks;
  return *hooks;
}

void JoinRetiredThreads()
{
  ExitHooks& h = Hooks();
  std::vector<std::thread> joinable;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    // The caller's own thread (a module exit from one of our threads) stays kept.
    const auto own = std::partition(h.retired.begin(), h.retired.end(), [](const std::thread& t) {
      return t.get_id() == std::this_thread::get_id();
    });
    std::move(own, h.retired.end(), std::back_inserter(joinable));
    h.retired.erase(own, h.retired.end());
  }
  for (std::thread& t : joinable)
    t.join();
}

} // namespace

void JoinThread(std::thread& thread)
{
  if (!thread.joinable())
    return;
  if (thread.get_id() != std::this_thread::get_id())
  {
    thread.join();
    return;
  }
  ExitHooks& h = Hooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  try
  {
    h.retired.push_back(std::move(thread));
  }
  catch (...)
  {
    // Out of memory: detaching is the one way left not to end the host with std::terminate.
    thread.detach();
  }
}

void AddModuleExitHook(void (*hook)())
{
  ExitHooks& h = Hooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (hook && std::find(h.hooks.begin(), h.hooks.end(), hook) == h.hooks.end())
    h.hooks.push_back(hook);
}

void RunModuleExitHooks()
{
  std::vector<void (*)()> hooks;
  {
    ExitHooks& h = Hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    hooks = h.hooks;
  }
  for (auto* hook : hooks)
    hook();
  JoinRetiredThreads();
}

} // namespace iplug
