#include "MessageBox.h"

#include <mutex>

#include "ChildProcess.h"

namespace iplug {

namespace {

using SharedAnswer = std::shared_ptr<std::optional<EMsgBoxResult>>;

struct Hook
{
  MessageBoxAnswer answer;
  bool asIfEditorOpen = false;
  std::vector<std::weak_ptr<std::optional<EMsgBoxResult>>> open;
};

std::mutex& HookMutex()
{
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Hook>& CurrentHook()
{
  static std::shared_ptr<Hook> hook;
  return hook;
}

// What a box came to.
enum class Outcome
{
  Open,
  Yes,
  No,
  Lost, // the dialog ended but its answer could not be learned
};

} // namespace

struct MessageBoxes::Box
{
  EMsgBoxType type = EMsgBoxType::kOK;
  std::string title;
  unsigned long attachTo = 0;
  MessageBoxCompletion completion;
  Dialog dialog;
  SharedAnswer hooked; // a test hook's answer, in place of a dialog

  Outcome Check()
  {
    if (hooked)
    {
      std::lock_guard lock(HookMutex());
      if (!hooked->has_value())
        return Outcome::Open;
      return **hooked == EMsgBoxResult::kYes ? Outcome::Yes : Outcome::No;
    }
    const std::optional<ChildExit> exit = dialog.Poll();
    if (!exit)
      return Outcome::Open;
    if (exit->kind == ChildExit::Kind::Unknown)
      return Outcome::Lost;
    // Yes is exit 0; No, Escape, a closed box or a killed zenity are all a No.
    return exit->Succeeded() ? Outcome::Yes : Outcome::No;
  }
};

MessageBoxes::MessageBoxes() = default;

MessageBoxes::~MessageBoxes() = default;

bool MessageBoxes::QuestionOpen() const
{
  for (const auto& box : mBoxes)
    if (box->type == EMsgBoxType::kYesNo)
      return true;
  return false;
}

void MessageBoxes::Show(bool editorOpen, unsigned long attachTo, const MessageBoxCall& call,
                        MessageBoxCompletion completion)
{
  std::shared_ptr<Hook> hook;
  {
    std::lock_guard lock(HookMutex());
    hook = CurrentHook();
  }
  const bool question = call.type == EMsgBoxType::kYesNo;
  const auto answerNo = [&] {
    if (question && completion)
      completion(EMsgBoxResult::kNo);
  };
  // One question at a time: a second one, from an action taken while the first is up,
  // is declined rather than stacked on top of it.
  if (!(editorOpen || (hook && hook->asIfEditorOpen)) || (question && QuestionOpen()))
  {
    answerNo();
    return;
  }

  auto box = std::make_unique<Box>();
  box->type = call.type;
  if (hook)
  {
    const std::optional<EMsgBoxResult> answer =
        hook->answer ? hook->answer(call) : std::optional<EMsgBoxResult>(EMsgBoxResult::kNoButton);
    if (!question)
      return;
    box->completion = std::move(completion);
    box->hooked = std::make_shared<std::optional<EMsgBoxResult>>(answer);
    if (!answer)
    {
      std::lock_guard lock(HookMutex());
      hook->open.push_back(box->hooked);
    }
    mBoxes.push_back(std::move(box));
    return;
  }

  box->title = call.title;
  box->attachTo = attachTo;
  std::vector<std::string> options = {question ? "--question" : "--info", "--no-markup", "--title=" + call.title,
                                      "--text=" + call.text};
  if (!box->dialog.Start(std::move(options), attachTo))
  {
    answerNo();
    return;
  }
  box->completion = std::move(completion);
  mBoxes.push_back(std::move(box));
}

void MessageBoxes::Poll()
{
  std::vector<std::pair<MessageBoxCompletion, EMsgBoxResult>> answers;
  std::vector<std::pair<std::string, unsigned long>> lost;
  for (size_t i = 0; i < mBoxes.size();)
  {
    Box& box = *mBoxes[i];
    const Outcome outcome = box.Check();
    if (outcome == Outcome::Open)
    {
      ++i;
      continue;
    }
    if (box.type == EMsgBoxType::kYesNo)
    {
      // A lost answer may have been a Yes: the action does not go ahead, and the user hears why.
      if (outcome == Outcome::Lost)
        lost.emplace_back(box.title, box.attachTo);
      if (box.completion)
        answers.emplace_back(std::move(box.completion),
                             outcome == Outcome::Yes ? EMsgBoxResult::kYes : EMsgBoxResult::kNo);
    }
    mBoxes.erase(mBoxes.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Out of the list first: an answer may well ask the next question.
  for (const auto& [title, attachTo] : lost)
    Show(true, attachTo, {"The question was not answered.", title, EMsgBoxType::kOK}, nullptr);
  for (auto& [completion, result] : answers)
    completion(result);
}

void MessageBoxes::DropAll()
{
  mBoxes.clear();
}

ScopedMessageBoxHook::ScopedMessageBoxHook(MessageBoxAnswer answer, bool asIfEditorOpen)
{
  auto hook = std::make_shared<Hook>();
  hook->answer = std::move(answer);
  hook->asIfEditorOpen = asIfEditorOpen;
  std::lock_guard lock(HookMutex());
  CurrentHook() = std::move(hook);
}

ScopedMessageBoxHook::~ScopedMessageBoxHook()
{
  std::lock_guard lock(HookMutex());
  CurrentHook().reset();
}

void ScopedMessageBoxHook::Answer(EMsgBoxResult result)
{
  std::lock_guard lock(HookMutex());
  if (!CurrentHook())
    return;
  for (auto& weak : CurrentHook()->open)
    if (SharedAnswer answer = weak.lock())
      *answer = result;
  CurrentHook()->open.clear();
}

} // namespace iplug
