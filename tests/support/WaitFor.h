#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport
{

// True as soon as done() holds; false when it still does not after the deadline, which is
// generous because it only ends a wait that fails anyway.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done())
  {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

} // namespace testsupport
