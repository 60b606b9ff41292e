#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IEditorDelegate.h"
#include "MessageBox.h"

// Message boxes of the preset and target actions: shown only while the editor
// is open; without one a message is dropped and a question counts as No.
namespace morvellan::actions {

// While an action runs for a host message, its message also goes back to the
// host, which has no editor to show it in. Kept by thread in a list rather than
// a thread_local: in a module the host loads, the first use of a thread_local on
// each thread allocates its storage.
class ReportMessagesTo
{
public:
  explicit ReportMessagesTo(std::string& text)
  {
    std::lock_guard<std::mutex> lock(List().mutex);
    List().reports.push_back({std::this_thread::get_id(), &text});
  }
  ~ReportMessagesTo()
  {
    std::lock_guard<std::mutex> lock(List().mutex);
    List().reports.erase(Innermost()); // this one: they nest on each thread
  }
  ReportMessagesTo(const ReportMessagesTo&) = delete;
  ReportMessagesTo& operator=(const ReportMessagesTo&) = delete;

  // To the innermost report of this thread, if any.
  static void Report(const std::string& text)
  {
    std::lock_guard<std::mutex> lock(List().mutex);
    if (const auto it = Innermost(); it != List().reports.end())
      *it->second = text;
  }

private:
  using Entry = std::pair<std::thread::id, std::string*>;
  struct Reports
  {
    std::mutex mutex;
    std::vector<Entry> reports;
  };
  // Never destroyed, like the module's other process-wide state.
  static Reports& List()
  {
    static auto* list = new Reports;
    return *list;
  }
  static std::vector<Entry>::iterator Innermost()
  {
    auto& r = List().reports;
    const auto it = std::find_if(r.rbegin(), r.rend(), [](const Entry& e) { return e.first == std::this_thread::get_id(); });
    return it == r.rend() ? r.end() : std::prev(it.base());
  }
};

inline void Tell(iplug::IEditorDelegate& plug, const std::string& title, const std::string& text)
{
  ReportMessagesTo::Report(text);
  plug.ShowMessageBox(text, title, iplug::EMsgBoxType::kOK);
}

// The host's UI thread does not wait for the answer: onYes runs later, from the editor's
// frame, and only for a Yes. No, a closed box, a closed editor or a question already open
// leave it unrun, so the action ends with nothing changed.
inline void AskThen(iplug::IEditorDelegate& plug, const std::string& title, const std::string& text,
                    std::function<void()> onYes)
{
  plug.ShowMessageBox(text, title, iplug::EMsgBoxType::kYesNo,
                      [onYes = std::move(onYes)](iplug::EMsgBoxResult result) {
                        if (result == iplug::EMsgBoxResult::kYes)
                          onYes();
                      });
}

inline std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The report of a failure that escaped a body: the dialog itself may fail too
// (out of memory, no helper process), and that must not unwind into the host.
inline void TellFromGuard(iplug::IEditorDelegate& plug, const char* title, const char* prefix,
                          const char* what) noexcept
{
  try
  {
    Tell(plug, title, prefix + std::string(what));
  }
  catch (...)
  {
  }
}

// The guarded entry of an action: whatever escapes the body is reported under
// the action's title and prefix, and the plug-in carries on.
template <class Body>
void Guarded(iplug::IEditorDelegate& plug, const char* title, const char* prefix, Body&& body) noexcept
{
  try
  {
    body();
  }
  catch (const std::exception& e)
  {
    TellFromGuard(plug, title, prefix, e.what());
  }
  catch (...)
  {
    TellFromGuard(plug, title, prefix, "an unexpected error occurred");
  }
}

} // namespace morvellan::actions
