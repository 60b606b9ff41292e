// The desktop services: file chooser, browser launcher and the missing-program rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "IEditorDelegate.h"
#include "IGraphics.h"
#include "MessageBox.h"
#include "PlatformServices.h"
#include "FakePrograms.h"

using namespace iplug::igraphics;
using testsupport::FakePrograms;
using testsupport::ProcessGone;
using testsupport::ProcessGoneSoon;
using testsupport::WaitFor;
namespace fs = std::filesystem;

namespace
{

// Runs frames until the completion has run or a few seconds passed.
void FramesUntil(IGraphics& g, const std::function<bool()>& done)
{
  WaitFor([&] { return done() || (g.OnFrame(), false); });
}

TEST(PlatformServices, TheChooserHooksAnswerArrivesOnTheNextFrameAndNotAfterClosing)
{
  std::vector<FileChooserCall> calls;
  ScopedFileChooserHook hook([&calls](const FileChooserCall& call) {
    calls.push_back(call);
    return std::string("/music/takes/\u00e9t\u00e9 01.wav");
  });
  iplug::IEditorDelegate dlg(0);
  auto g = std::make_unique<IGraphics>(dlg, 720, 532, 60, 1.f);

  WDL_String file("start.wav"), folder("/music");
  std::vector<std::pair<std::string, std::string>> answers;
  g->PromptForFile(file, folder, EFileAction::Open, "wav flac",
                   [&](const WDL_String& f, const WDL_String& p) { answers.emplace_back(f.Get(), p.Get()); });
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action, EFileAction::Open);
  EXPECT_EQ(calls[0].extensions, "wav flac");
  EXPECT_EQ(calls[0].folder, "/music");
  EXPECT_EQ(calls[0].fileName, "start.wav");
  EXPECT_TRUE(answers.empty());
  g->OnFrame();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, "/music/takes/\u00e9t\u00e9 01.wav");
  EXPECT_EQ(answers[0].second, "/music/takes");

  // An editor closed before the next frame drops the answer.
  bool called = false;
  g->PromptForFile(file, folder, EFileAction::Save, "", [&called](const WDL_String&, const WDL_String&) {
    called = true;
  });
  g.reset();
  EXPECT_FALSE(called);
}

TEST(PlatformServices, ZenityGetsAnArgumentVectorAndItsExitStatusDecides)
{
  FakePrograms programs;
  programs.Add("zenity", "echo '/chosen/a \"b\" $(c).aiff'");
  iplug::IEditorDelegate dlg(0);
  IGraphics g(dlg, 720, 532, 60, 1.f);
  WDL_String file("My \"take\" $HOME.wav"), folder("/start dir");
  std::string chosen = "(none)";
  g.PromptForFile(file, folder, EFileAction::Save, "wav mp3",
                  [&](const WDL_String& f, const WDL_String&) { chosen = f.Get(); });
  FramesUntil(g, [&] { return chosen != "(none)"; });
  EXPECT_EQ(chosen, "/chosen/a \"b\" $(c).aiff");
  const std::vector<std::string> expected = {"--file-selection",
                                             "--save",
                                             "--confirm-overwrite",
                                             "--title=Save file",
                                             "--filename=/start dir/My \"take\" $HOME.wav",
                                             "--file-filter=Supported files | *.[wW][aA][vV] *.[mM][pP]3",
                                             "--file-filter=All files | *"};
  std::vector<std::string> args = programs.Lines("zenity");
  ASSERT_FALSE(args.empty());
  args.erase(args.begin()); // the pid
  EXPECT_EQ(args, expected);

  // Closed with Cancel (exit 1): an empty answer, even with something printed.
  programs.Add("zenity", "echo /not/this.wav; exit 1");
  chosen = "(none)";
  g.PromptForFile(file, folder, EFileAction::Open, "wav",
                  [&](const WDL_String& f, const WDL_String&) { chosen = f.Get(); });
  FramesUntil(g, [&] { return chosen != "(none)"; });
  EXPECT_EQ(chosen, "");

  // A chooser still open when its owner goes is ended and reaped.
  programs.Add("zenity", "exec /bin/sleep 30");
  std::unique_ptr<FileChooserProcess> open = FileChooserProcess::Start(FileChooserCall{});
  ASSERT_TRUE(WaitFor([&] { return !programs.Lines("zenity").empty(); }));
  const pid_t pid = std::stoi(programs.Lines("zenity")[0]);
  std::string path;
  EXPECT_FALSE(open->Poll(path));
  open.reset();
  EXPECT_TRUE(ProcessGoneSoon(pid));
}

TEST(PlatformServices, ADialogStaysAboveItsWindowUnderX11AndInheritsOnlyItsStdio)
{
  FakePrograms programs;
  programs.Add("zenity", "exec /bin/sleep 30");
  const char* backend = std::getenv("GDK_BACKEND");
  const std::string oldBackend = backend ? backend : "";
  setenv("GDK_BACKEND", "wayland", 1);
  int hostPipe[2]; // a host's descriptor without close-on-exec
  ASSERT_EQ(pipe(hostPipe), 0);

  FileChooserCall call;
  call.attachTo = 0x2a00007;
  std::unique_ptr<FileChooserProcess> chooser = FileChooserProcess::Start(call);
  // Wait for the exec: from then on /proc shows what zenity itself would have.
  std::vector<std::string> args;
  std::error_code ec;
  ASSERT_TRUE(WaitFor([&] {
    args = programs.Lines("zenity");
    return !args.empty() && args.back().rfind("--attach=", 0) == 0 &&
           fs::read_symlink("/proc/" + args[0] + "/exe", ec).filename() == "sleep";
  }));
  EXPECT_EQ(std::vector(args.end() - 2, args.end()), (std::vector<std::string>{"--modal", "--attach=44040199"}));

  const fs::path proc = "/proc/" + args[0];
  // Right after the exec, sleep's loader briefly opens files of its own: an inherited
  // descriptor is the one still there once those are closed again.
  std::vector<std::string> fds;
  WaitFor([&] {
    fds.clear();
    for (const auto& entry : fs::directory_iterator(proc / "fd"))
      fds.push_back(entry.path().filename());
    std::ranges::sort(fds);
    return fds.size() == 3;
  });
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(fs::read_symlink(proc / "fd/0"), "/dev/null");
  EXPECT_EQ(fs::read_symlink(proc / "fd/1").string().rfind("pipe:", 0), 0u);
  std::ifstream environ(proc / "environ");
  std::vector<std::string> backends;
  for (std::string entry; std::getline(environ, entry, '\0');)
    if (entry.rfind("GDK_BACKEND=", 0) == 0)
      backends.push_back(entry);
  EXPECT_EQ(backends, std::vector<std::string>{"GDK_BACKEND=x11"});

  chooser.reset();
  EXPECT_TRUE(ProcessGoneSoon(std::stoi(args[0])));
  close(hostPipe[0]);
  close(hostPipe[1]);
  if (backend)
    setenv("GDK_BACKEND", oldBackend.c_str(), 1);
  else
    unsetenv("GDK_BACKEND");
}

TEST(PlatformServices, OnlyWebAddressesReachTheBrowserEachAsOneArgument)
{
  std::vector<std::string> opened;
  {
    ScopedOpenUrlHook hook([&opened](const std::string& url) {
      opened.push_back(url);
      return url.find("fail") == std::string::npos;
    });
    iplug::IEditorDelegate dlg(0);
    IGraphics g(dlg, 720, 532, 60, 1.f);
    EXPECT_TRUE(g.OpenURL("https://example.com/releases?v=1&x=2"));
    EXPECT_TRUE(g.OpenURL("HTTP://example.com/"));
    EXPECT_FALSE(g.OpenURL("https://example.com/fail"));
    for (const char* refused : {"file:///etc/passwd", "--help", "/tmp/x.html", "javascript:alert(1)",
                                "ftp://example.com/", "https://", "https://example.com/a b",
                                "https://example.com/\n--x", "", " https://example.com/"})
      EXPECT_FALSE(g.OpenURL(refused)) << refused;
    EXPECT_FALSE(g.OpenURL(nullptr));
  }
  const std::vector<std::string> expected = {"https://example.com/releases?v=1&x=2", "HTTP://example.com/",
                                             "https://example.com/fail"};
  EXPECT_EQ(opened, expected);

  // The real launcher: one argument, not waited for, and the browser left running on its own.
  // Orphans come to this test's process, which ends them itself.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  FakePrograms programs;
  programs.Add("xdg-open", "exec /bin/sleep 30");
  std::vector<pid_t> browsers;
  for (const std::string url : {"https://example.com/?q=$(rm${IFS}x)&y=`z`;id", "https://example.com/second"})
  {
    EXPECT_TRUE(LaunchUrl(url));
    // The browser, once its launcher has let go of it.
    pid_t pid = 0, parent = 0;
    EXPECT_TRUE(WaitFor([&] {
      const auto lines = programs.Lines("xdg-open");
      pid = lines.size() == 2 && lines[1] == url ? std::stoi(lines[0]) : 0;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string id, name, state;
      return stat >> id >> name >> state >> parent && parent == getpid();
    })) << "not launched: " << url;
    browsers.push_back(parent == getpid() ? pid : 0);
  }
  for (pid_t browser : browsers)
  {
    ASSERT_GT(browser, 0);
    EXPECT_FALSE(ProcessGone(browser));
    kill(browser, SIGKILL);
    EXPECT_EQ(waitpid(browser, nullptr, 0), browser);
  }
}

TEST(PlatformServices, AQuestionReturnsAtOnceItsAnswerArrivesOnALaterFrameAndClosingReapsIt)
{
  FakePrograms programs;
  // Waits for the test's answer: a box that the call waited for would hang here.
  const fs::path reply = programs.Dir() / "reply";
  programs.Add("zenity", "while [ ! -e '" + reply.string() + "' ]; do /bin/sleep 0.01; done\nexit $(/bin/cat '" +
                             reply.string() + "')");
  const auto pidOf = [&] {
    const auto lines = programs.Lines("zenity");
    return lines.empty() ? pid_t(0) : pid_t(std::stoi(lines[0]));
  };
  iplug::IEditorDelegate dlg(0);
  auto g = std::make_unique<IGraphics>(dlg, 720, 532, 60, 1.f);
  dlg.SetGraphics(g.get());

  std::vector<iplug::EMsgBoxResult> answers;
  const auto record = [&answers](iplug::EMsgBoxResult r) { answers.push_back(r); };
  for (const char* exitCode : {"0", "1"})
  {
    fs::remove(reply);
    fs::remove(programs.Record("zenity"));
    answers.clear();
    g->ShowMessageBox("A preset named \"Warm\" already exists. Replace it?", "Save preset",
                      iplug::EMsgBoxType::kYesNo, record);
    FramesUntil(*g, [&] { return pidOf() != 0; });
    const pid_t child = pidOf();
    ASSERT_GT(child, 0);
    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(ProcessGone(child));
    // Another question meanwhile is a No at once and starts no second box.
    g->ShowMessageBox("Delete?", "Delete target", iplug::EMsgBoxType::kYesNo, record);
    ASSERT_EQ(answers, std::vector<iplug::EMsgBoxResult>{iplug::EMsgBoxResult::kNo});
    EXPECT_EQ(pidOf(), child);
    std::ofstream(reply) << exitCode;
    FramesUntil(*g, [&] { return answers.size() == 2; });
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], exitCode[0] == '0' ? iplug::EMsgBoxResult::kYes : iplug::EMsgBoxResult::kNo);
    EXPECT_TRUE(ProcessGone(child));
  }
  const auto args = programs.Lines("zenity");
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"--question", "--no-markup", "--title=Save preset",
                                      "--text=A preset named \"Warm\" already exists. Replace it?"}));

  // Closing the editor with a box open: no answer, no child left, not even a zombie.
  fs::remove(reply);
  fs::remove(programs.Record("zenity"));
  answers.clear();
  g->ShowMessageBox("Delete?", "Delete target", iplug::EMsgBoxType::kYesNo, record);
  FramesUntil(*g, [&] { return pidOf() != 0; });
  const pid_t open = pidOf();
  ASSERT_GT(open, 0);
  dlg.SetGraphics(nullptr);
  g.reset();
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(ProcessGoneSoon(open));
}

// Asks through boxes and polls until the answer arrives.
std::vector<iplug::EMsgBoxResult> Ask(iplug::MessageBoxes& boxes)
{
  std::vector<iplug::EMsgBoxResult> answers;
  boxes.Show(true, 0,
             {"A preset named \"Warm\" already exists. Replace it?", "Save preset", iplug::EMsgBoxType::kYesNo},
             [&answers](iplug::EMsgBoxResult r) { answers.push_back(r); });
  WaitFor([&] {
    boxes.Poll();
    return !answers.empty();
  });
  return answers;
}

TEST(PlatformServices, AYesArrivesInAHostThatIgnoresOrReapsItsChildren)
{
  FakePrograms programs;
  programs.Add("zenity", "exit 0");
  const std::vector<iplug::EMsgBoxResult> yes = {iplug::EMsgBoxResult::kYes};
  iplug::MessageBoxes ignoring, reaping;

  // SIGCHLD ignored: the kernel reaps children as they end.
  const auto previous = std::signal(SIGCHLD, SIG_IGN);
  ASSERT_NE(previous, SIG_ERR);
  EXPECT_EQ(Ask(ignoring), yes);
  std::signal(SIGCHLD, previous);

  // A host thread reaping every child there is, as a host's SIGCHLD handler would.
  std::jthread reaper([](std::stop_token stop) {
    while (!stop.stop_requested())
      if (waitpid(-1, nullptr, 0) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_EQ(Ask(reaping), yes);
}

TEST(PlatformServices, ALostAnswerIsANoAndTheUserIsToldTheQuestionWasNotAnswered)
{
  FakePrograms programs;
  // The question's watcher is killed: whatever the user clicks can no longer reach us. The
  // message's program says when it has written down how it was called.
  const fs::path question = programs.Dir() / "question.pid", told = programs.Dir() / "told";
  programs.Add("zenity", "[ \"$1\" = --question ] && echo $$ > '" + question.string() +
                             "' && kill -9 $PPID && exec /bin/sleep 30\n: > '" + told.string() + "'");
  iplug::MessageBoxes boxes;
  EXPECT_EQ(Ask(boxes), std::vector<iplug::EMsgBoxResult>{iplug::EMsgBoxResult::kNo});
  // The message stays up, its owner alive, until its program has run.
  WaitFor([&] {
    boxes.Poll();
    return fs::exists(told);
  });
  const std::vector<std::string> shown = programs.Lines("zenity");
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(shown.begin() + 1, shown.end()),
            (std::vector<std::string>{"--info", "--no-markup", "--title=Save preset",
                                      "--text=The question was not answered."}));

  // The question itself went with its watcher: gone, or a zombie of a parent that does not reap.
  pid_t asked = 0;
  std::ifstream(question) >> asked;
  ASSERT_GT(asked, 0);
  EXPECT_TRUE(WaitFor([asked] {
    std::ifstream stat("/proc/" + std::to_string(asked) + "/stat");
    std::string id, name, state;
    return !(stat >> id >> name >> state) || state == "Z";
  }));
}

TEST(PlatformServices, AProgramThatCannotBeExecutedEndsAsNotInstalled)
{
  // On PATH and executable, but its interpreter is missing: the exec itself fails (ENOENT).
  FakePrograms programs;
  const fs::path broken = programs.Dir() / "zenity";
  std::ofstream(broken) << "#!/nonexistent/interpreter\n";
  fs::permissions(broken, fs::perms::owner_all);
  for (const bool endWithOwner : {true, false})
  {
    iplug::ChildProcess child;
    iplug::ChildOptions options;
    options.endWithOwner = endWithOwner;
    ASSERT_TRUE(child.Start({"zenity", "--info"}, options));
    std::optional<iplug::ChildExit> exit;
    ASSERT_TRUE(WaitFor([&] { return (exit = child.Poll()).has_value(); }));
    EXPECT_TRUE(exit->ProgramMissing()) << endWithOwner << " " << int(exit->kind) << " " << exit->value;
  }
}

// Runs in a process of its own, since each missing program is reported once per process.
// Exits with the number of stderr lines, or 100 + the step that went wrong.
[[noreturn]] void RunWithoutPrograms()
{
  FakePrograms empty;
  const fs::path errFile = empty.Dir() / "stderr.txt";
  if (!freopen(errFile.c_str(), "w", stderr))
    std::_Exit(100);

  iplug::IEditorDelegate dlg(0);
  IGraphics g(dlg, 720, 532, 60, 1.f);
  WDL_String file, folder;
  int answers = 0;
  std::string last = "(none)";
  for (int i = 0; i < 2; ++i)
    g.PromptForFile(file, folder, EFileAction::Open, "wav", [&](const WDL_String& f, const WDL_String&) {
      ++answers;
      last = f.Get();
    });
  g.OnFrame();
  if (answers != 2 || !last.empty())
    std::_Exit(101);
  if (g.OpenURL("https://example.com/") || g.OpenURL("https://example.com/"))
    std::_Exit(102);
  dlg.SetGraphics(&g);
  iplug::EMsgBoxResult answer = iplug::EMsgBoxResult::kYes;
  g.ShowMessageBox("Replace it?", "Save preset", iplug::EMsgBoxType::kYesNo,
                   [&answer](iplug::EMsgBoxResult r) { answer = r; });
  if (answer != iplug::EMsgBoxResult::kNo)
    std::_Exit(103);
  g.ShowMessageBox("Done", "Save preset", iplug::EMsgBoxType::kOK);
  g.ShowMessageBox("Again", "Save preset", iplug::EMsgBoxType::kOK);
  dlg.SetGraphics(nullptr);

  std::fflush(stderr);
  std::ifstream in(errFile);
  int lines = 0;
  for (std::string line; std::getline(in, line);)
    lines += line.find("Morvellan:") == 0 ? 1 : 0;
  std::error_code ec; // _Exit skips the folder's destructor
  fs::remove_all(empty.Dir(), ec);
  std::_Exit(lines);
}

TEST(PlatformServices, MissingProgramsCancelAnswerFalseAndSaySoOnceEach)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One line for zenity (the chooser and the message box alike) and one for xdg-open.
  EXPECT_EXIT(RunWithoutPrograms(), ::testing::ExitedWithCode(2), "");
}

} // namespace
