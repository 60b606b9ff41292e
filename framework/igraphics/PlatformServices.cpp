/*
 * Starts file choosers and opens web links, each either through a hook installed by a scoped
 * object or through a child process. Both hooks sit in function-local statics behind one mutex.
 * Start and LaunchUrl copy the shared_ptr under that lock and call the copy unlocked, so a hook
 * cleared meanwhile stays alive for the call. A real chooser runs zenity with options built from
 * the FileChooserCall, and Poll takes the first line it prints. Each xdg-open launch is kept in a
 * never-freed list and pruned on the next launch once Poll reports it finished.
 */
#include "PlatformServices.h"

#include "ChildProcess.h"

#include <cctype>
#include <cerrno>
#include <mutex>
#include <vector>

namespace iplug::igraphics
{

namespace
{

std::mutex& HookMutex()
{
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<FileChooserAnswer>& ChooserHook()
{
  static std::shared_ptr<FileChooserAnswer> hook;
  return hook;
}

std::shared_ptr<std::function<bool(const std::string&)>>& UrlHook()
{
  static std::shared_ptr<std::function<bool(const std::string&)>> hook;
  return hook;
}

std::once_flag gXdgOpenMissing;

// "wav aif" -> "*.[wW][aA][vV] *.[aA][iI][fF]": GTK matches patterns case-sensitively.
std::string CaseFreePatterns(const std::string& extensions)
{
  // Example: "wav, .AIF" yields "*.[wW][aA][vV] *.[aA][iI][fF]". The empty token between ',' and '
  // ' is dropped, and the leading dot of ".AIF" is skipped.
  std::string patterns, ext;
  const auto flush = [&] {
    // A token with any character other than a letter, digit, '_' or '-' is dropped whole, so
    // "tar.gz" (its inner dot is kept) and "*" produce nothing.
    bool usable = !ext.empty();
    for (char c : ext)
      usable = usable && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
    if (usable)
    {
      if (!patterns.empty())
        patterns += ' ';
      patterns += "*.";
      for (char c : ext)
      {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u))
        {
          patterns += '[';
          patterns += static_cast<char>(std::tolower(u));
          patterns += static_cast<char>(std::toupper(u));
          patterns += ']';
        }
        else
          patterns += c;
      }
    }
    ext.clear();
  };
  for (char c : extensions)
  {
    if (c == ' ' || c == ',' || c == ';')
      flush();
    else if (c != '.' || !ext.empty())
      ext += c;
  }
  flush();
  return patterns;
}

std::vector<std::string> ZenityOptions(const FileChooserCall& call)
{
  const bool save = call.action == EFileAction::Save;
  std::vector<std::string> options = {"--file-selection"};
  if (save)
  {
    options.emplace_back("--save");
    options.emplace_back("--confirm-overwrite");
  }
  options.push_back(std::string("--title=") + (save ? "Save file" : "Choose a file"));
  // Example: folder "/home/u" and fileName "a.wav" give "--filename=/home/u/a.wav". A folder alone
  // still gets its trailing '/'.
  if (!call.folder.empty() || !call.fileName.empty())
  {
    std::string start = call.folder;
    if (!start.empty() && start.back() != '/')
      start += '/';
    start += call.fileName;
    options.push_back("--filename=" + start);
  }
  const std::string patterns = CaseFreePatterns(call.extensions);
  if (!patterns.empty())
    options.push_back("--file-filter=Supported files | " + patterns);
  // "All files" is always offered, after "Supported files" when there are usable extensions.
  options.emplace_back("--file-filter=All files | *");
  return options;
}

// Finishes on the first Poll with a fixed path. It serves hook answers and choosers that failed to
// start, where the path is empty, meaning cancel.
class AnsweredChooser final : public FileChooserProcess
{
public:
  explicit AnsweredChooser(std::string path) : mPath(std::move(path)) {}
  bool Poll(std::string& path) override
  {
    path = mPath;
    return true;
  }

private:
  std::string mPath;
};

class ZenityChooser final : public FileChooserProcess
{
public:
  bool Start(const FileChooserCall& call) { return mDialog.Start(ZenityOptions(call), call.attachTo, true); }

  bool Poll(std::string& path) override
  {
    path.clear();
    const std::optional<ChildExit> exit = mDialog.Poll();
    // An empty optional means zenity is still running, so the caller keeps polling.
    if (!exit)
      return false;
    // zenity prints the path and exits 0 for OK. Anything else, a lost status included,
    // leaves nothing chosen: a file can be chosen again, unlike a guess undone.
    if (exit->Succeeded())
    {
      const std::string& output = mDialog.Process().Output();
      // Only the first line is kept. Output without a newline is taken whole, because find returns
      // npos.
      path = output.substr(0, output.find('\n'));
      if (!path.empty() && path.back() == '\r')
        path.pop_back();
    }
    return true;
  }

private:
  Dialog mDialog;
};

std::mutex& LauncherMutex()
{
  static std::mutex mutex;
  return mutex;
}

// Launchers not yet seen to finish. Not destroyed at exit: a browser may still be starting.
std::vector<std::unique_ptr<ChildProcess>>& Launchers()
{
  static auto* launchers = new std::vector<std::unique_ptr<ChildProcess>>;
  return *launchers;
}

void ForgetFinishedLaunchers()
{
  auto& launchers = Launchers();
  // The index advances only when nothing was erased, so the element shifted into slot i is polled
  // too. Callers hold LauncherMutex.
  for (size_t i = 0; i < launchers.size();)
  {
    if (launchers[i]->Poll())
      launchers.erase(launchers.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
}

// Only web addresses: a feed must not make us open a local file or hand xdg-open an option.
bool IsWebUrl(const std::string& url)
{
  const auto startsWith = [&](const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i)
      if (i >= url.size() || std::tolower(static_cast<unsigned char>(url[i])) != prefix[i])
        return false;
    return url.size() > i;
  };
  if (!startsWith("http://") && !startsWith("https://"))
    return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
      return false;
  return true;
}

} // namespace

std::unique_ptr<FileChooserProcess> FileChooserProcess::Start(const FileChooserCall& call)
{
  std::shared_ptr<FileChooserAnswer> hook;
  {
    std::lock_guard lock(HookMutex());
    hook = ChooserHook();
  }
  if (hook)
    return std::make_unique<AnsweredChooser>(*hook ? (*hook)(call) : std::string());

  auto chooser = std::make_unique<ZenityChooser>();
  if (!chooser->Start(call))
    return std::make_unique<AnsweredChooser>(std::string());
  return chooser;
}

bool LaunchUrl(const std::string& url)
{
  if (!IsWebUrl(url))
    return false;
  std::shared_ptr<std::function<bool(const std::string&)>> hook;
  {
    std::lock_guard lock(HookMutex());
    hook = UrlHook();
  }
  if (hook)
    return *hook && (*hook)(url);

  std::lock_guard lock(LauncherMutex());
  // Pruning under the same lock keeps the list from growing with every launch.
  ForgetFinishedLaunchers();
  auto launcher = std::make_unique<ChildProcess>();
  ChildOptions options;
  options.endWithOwner = false; // closing the editor or the host must not close the browser
  if (!launcher->Start({"xdg-open", url}, options))
  {
    // Only a failure leaving errno at ENOENT, the program not found, is reported. The once_flag is
    // passed along with it.
    if (errno == ENOENT)
      ReportMissingProgram(gXdgOpenMissing, "xdg-open", "web links cannot be opened");
    return false;
  }
  Launchers().push_back(std::move(launcher));
  return true;
}

ScopedFileChooserHook::ScopedFileChooserHook(FileChooserAnswer answer)
{
  // The function is wrapped before taking the lock, so the allocation happens outside it.
  // Installing a hook replaces any current one.
  auto hook = std::make_shared<FileChooserAnswer>(std::move(answer));
  std::lock_guard lock(HookMutex());
  ChooserHook() = std::move(hook);
}

ScopedFileChooserHook::~ScopedFileChooserHook()
{
  std::lock_guard lock(HookMutex());
  // Clears the slot, so later calls go back to zenity or xdg-open.
  ChooserHook().reset();
}

ScopedOpenUrlHook::ScopedOpenUrlHook(std::function<bool(const std::string& url)> open)
{
  auto hook = std::make_shared<std::function<bool(const std::string&)>>(std::move(open));
  std::lock_guard lock(HookMutex());
  UrlHook() = std::move(hook);
}

ScopedOpenUrlHook::~ScopedOpenUrlHook()
{
  std::lock_guard lock(HookMutex());
  UrlHook().reset();
}

} // namespace iplug::igraphics
