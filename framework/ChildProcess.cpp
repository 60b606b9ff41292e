#include "ChildProcess.h"

#include "ChildHelperProtocol.h"
#include "igraphics/DialogStacking.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace iplug
{

namespace
{

// The helper beside the module that holds this code: the bundle's folder for the plug-in, the
// executable's folder for a program that links the framework itself (the tests).
std::string FindHelper()
{
  Dl_info info{};
  link_map* module = nullptr;
  std::string file = "/proc/self/exe"; // the main program, whose name dladdr gives as argv[0]
  if (dladdr1(reinterpret_cast<void*>(&FindHelper), &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) &&
      module && module->l_name && module->l_name[0])
    file = module->l_name;
  char* real = realpath(file.c_str(), nullptr);
  if (!real)
    return {};
  std::string path = real;
  std::free(real);
  return path.substr(0, path.rfind('/') + 1) + childhelper::kFileName;
}

const std::string& HelperPath()
{
  static const std::string path = FindHelper();
  return path;
}

// Looked up as the module loads, while a relative path the host loaded it by still holds.
[[maybe_unused]] const bool gHelperLookedUp = !HelperPath().empty();

std::once_flag gHelperMissing;

// Where execvp would look, resolved here so that a missing program is known before anything
// starts.
std::string FindProgram(const std::string& name)
{
  const auto usable = [](const std::string& file) {
    struct stat st;
    return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0;
  };
  if (name.empty())
    return {};
  if (name.find('/') != std::string::npos)
    return usable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();)
  {
    size_t end = dirs.find(':', start);
    if (end == std::string_view::npos)
      end = dirs.size();
    std::string candidate(dirs.substr(start, end - start));
    candidate = (candidate.empty() ? std::string(".") : candidate) + "/" + name;
    if (usable(candidate))
      return candidate;
    start = end + 1;
  }
  return {};
}

std::vector<std::string> Environment(const std::vector<std::string>& overrides)
{
  const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
  {
    bool replaced = false;
    for (const auto& o : overrides)
      replaced = replaced || nameOf(o) == nameOf(*e);
    if (!replaced)
      env.emplace_back(*e);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
  std::vector<char*> pointers;
  for (auto& s : strings)
    pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void CloseFd(int& fd)
{
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// Our pipe ends kept clear of 0-4, which the helper's file actions fill in: a host that
// closed its stdin must not have one of them land there and be overwritten.
bool AboveHelperFds(int& fd)
{
  if (fd > childhelper::kControlFd)
    return true;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, childhelper::kControlFd + 1);
  close(fd);
  fd = moved;
  return fd >= 0;
}

// True once the helper is reaped, by us or by a host that reaps every child. Never blocks.
bool Reap(pid_t pid, int pidfd)
{
  if (pidfd >= 0)
  {
    siginfo_t info{};
    if (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0)
      return info.si_pid != 0;
    if (errno == ECHILD)
      return true;
    if (errno != EINVAL)
      return false;
    // Linux 5.3 has pidfds but cannot wait on them: by pid, as without one.
  }
  const pid_t r = waitpid(pid, nullptr, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

// Helpers that had not exited when their handle let go, reaped by later calls of any handle.
struct Leftover
{
  pid_t pid;
  int pidfd;
};

// Never destroyed: a handle may end during static destruction.
std::mutex& LeftoverMutex()
{
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::vector<Leftover>& Leftovers()
{
  static auto* leftovers = new std::vector<Leftover>;
  return *leftovers;
}

void ReapLeftovers()
{
  std::lock_guard lock(LeftoverMutex());
  auto& leftovers = Leftovers();
  std::erase_if(leftovers, [](Leftover& l) {
    if (!Reap(l.pid, l.pidfd))
      return false;
    CloseFd(l.pidfd);
    return true;
  });
}

// The most a handle keeps of a program's output: an answer is a line or two.
constexpr size_t kMaxOutput = 65536;

} // namespace

namespace detail
{

// A started helper: its pipes and what it has said.
struct ChildRun
{
  pid_t helperPid = 0;
  int pidfd = -1;      // -1: none (Linux before 5.3) or the host reaped the helper already
  bool reaped = false;
  int statusFd = -1;
  int controlFd = -1;
  int outputFd = -1;
  bool statusEof = false;
  childhelper::Record partial{};
  size_t partialSize = 0;
  pid_t programPid = 0;
  bool ended = false;
  int waitStatus = 0;

  ChildRun() = default;
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;
  ~ChildRun()
  {
    for (int* fd : {&pidfd, &statusFd, &controlFd, &outputFd})
      CloseFd(*fd);
  }

  bool Launch(const std::string& helperPath, std::vector<std::string> argv, std::vector<std::string> env,
              bool captureStdout);

  void ReadStatus()
  {
    char* const bytes = reinterpret_cast<char*>(&partial);
    while (statusFd >= 0 && !statusEof)
    {
      const ssize_t n = read(statusFd, bytes + partialSize, sizeof partial - partialSize);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
      {
        statusEof = n == 0;
        return;
      }
      partialSize += static_cast<size_t>(n);
      if (partialSize < sizeof partial)
        continue;
      partialSize = 0;
      if (partial.kind == childhelper::kStarted)
        programPid = partial.value;
      else if (partial.kind == childhelper::kEnded)
      {
        ended = true;
        waitStatus = partial.value;
      }
    }
  }

  // Lets go of the helper: it kills a program still running and exits. Waits up to waitMs
  // for that, then leaves a helper not yet gone to be reaped later.
  void LetGo(int waitMs)
  {
    CloseFd(controlFd);
    if (!reaped && !Reap(helperPid, pidfd))
    {
      // Readable once the helper has exited; without a pidfd its status pipe closes as it exits.
      pollfd p{pidfd >= 0 ? pidfd : statusFd, POLLIN, 0};
      if (p.fd >= 0)
        poll(&p, 1, waitMs);
      if (!Reap(helperPid, pidfd))
      {
        std::lock_guard lock(LeftoverMutex());
        Leftovers().push_back({helperPid, pidfd});
        pidfd = -1;
      }
    }
    reaped = true;
  }
};

bool ChildRun::Launch(const std::string& helperPath, std::vector<std::string> argv, std::vector<std::string> env,
                      bool captureStdout)
{
  int status[2] = {-1, -1}, control[2] = {-1, -1}, output[2] = {-1, -1};
  const auto fail = [&](int err) {
    for (int* fd : {&status[0], &status[1], &control[0], &control[1], &output[0], &output[1]})
      CloseFd(*fd);
    errno = err;
    return false;
  };
  if (pipe2(status, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0 ||
      (captureStdout && pipe2(output, O_CLOEXEC) != 0))
    return fail(errno);
  for (int* fd : {&status[0], &status[1], &control[0], &control[1], &output[0], &output[1]})
    if (*fd >= 0 && !AboveHelperFds(*fd))
      return fail(errno);
  fcntl(status[0], F_SETFL, O_NONBLOCK);
  if (output[0] >= 0)
    fcntl(output[0], F_SETFL, O_NONBLOCK);

  // The helper's descriptors: stdin reads nothing, stdout is the capture pipe or nothing,
  // stderr is ours, 3 and 4 are its pipes, and nothing else of the host's comes along.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output[1] >= 0)
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (fcntl(2, F_GETFD) < 0)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, status[1], childhelper::kStatusFd);
  posix_spawn_file_actions_adddup2(&actions, control[0], childhelper::kControlFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, childhelper::kControlFd + 1);
  // None of the host's signal handling comes along either: its SIG_IGN for SIGCHLD would
  // let the kernel take the program's exit status before the helper could read it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args = Pointers(argv), envp = Pointers(env);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, helperPath.c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  CloseFd(status[1]);
  CloseFd(control[0]);
  CloseFd(output[1]);
  if (err != 0)
    return fail(err);

  helperPid = pid;
  // A pidfd to reap it by, never to signal it. ESRCH: a host reaped it already.
  pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  reaped = pidfd < 0 && errno == ESRCH;
  statusFd = status[0];
  controlFd = control[1];
  outputFd = output[0];
  return true;
}

} // namespace detail

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess()
{
  End();
}

bool ChildProcess::Start(const std::vector<std::string>& args, const ChildOptions& options)
{
  End();
  mOutput.clear();
  mProgramPid = 0;
  mEnded = false;
  mExit.reset();
  if (args.empty())
  {
    errno = EINVAL;
    return false;
  }
  const std::string program = FindProgram(args[0]);
  if (program.empty())
  {
    errno = ENOENT;
    return false;
  }
  const std::string& helperPath = HelperPath();
  const char* mode = options.endWithOwner ? childhelper::kWait : childhelper::kDetach;
  std::vector<std::string> argv = {helperPath, mode, program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = std::make_unique<detail::ChildRun>();
  if (helperPath.empty() || !run->Launch(helperPath, std::move(argv), Environment(options.environment),
                                         options.captureStdout))
  {
    const int err = errno;
    if (helperPath.empty() || err == ENOENT || err == EACCES || err == ENOEXEC)
    {
      std::call_once(gHelperMissing, [&] {
        std::fprintf(stderr, "Morvellan: its helper program %s is missing or unusable, so no dialog or web link "
                             "can be opened\n", helperPath.empty() ? childhelper::kFileName : helperPath.c_str());
      });
      errno = ELIBACC;
    }
    else
      errno = err;
    return false;
  }
  mRun = std::move(run);
  return true;
}

void ChildProcess::ReadStatus()
{
  mRun->ReadStatus();
  mProgramPid = mRun->programPid;
  mEnded = mRun->ended;
  mWaitStatus = mRun->waitStatus;
}

void ChildProcess::DrainOutput()
{
  int& fd = mRun->outputFd;
  char buf[4096];
  while (fd >= 0)
  {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
    {
      const size_t room = kMaxOutput - std::min(kMaxOutput, mOutput.size());
      mOutput.append(buf, std::min(static_cast<size_t>(n), room));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0)
      CloseFd(fd);
    return;
  }
}

std::optional<ChildExit> ChildProcess::Poll()
{
  if (!mRun)
    return mExit ? mExit : std::optional<ChildExit>(ChildExit{});
  ReapLeftovers();
  // The status first: once it says the program ended, all it wrote is in the output pipe.
  ReadStatus();
  DrainOutput();
  if (!mEnded && !mRun->statusEof)
    return std::nullopt;
  // Having sent the end, the helper exits at once: a moment's wait usually reaps it now.
  Finish(5);
  return mExit;
}

void ChildProcess::Finish(int waitMs)
{
  ChildExit exit;
  if (mEnded && WIFEXITED(mWaitStatus))
    exit = {ChildExit::Kind::Exited, WEXITSTATUS(mWaitStatus)};
  else if (mEnded && WIFSIGNALED(mWaitStatus))
    exit = {ChildExit::Kind::Signalled, WTERMSIG(mWaitStatus)};
  mExit = exit;
  mRun->LetGo(waitMs);
  mRun.reset();
}

void ChildProcess::End()
{
  if (mRun)
  {
    ReadStatus();
    // The helper kills the program as soon as it sees our end of the control pipe close.
    Finish(5);
  }
  ReapLeftovers();
}

namespace
{

std::once_flag gZenityMissing;

} // namespace

Dialog::Dialog() = default;

Dialog::~Dialog() = default;

bool Dialog::Start(std::vector<std::string> options, unsigned long attachTo, bool captureStdout)
{
  options.insert(options.begin(), "zenity");
  // Kept above the host's window: a click on the host must not bury a dialog it waits for.
  if (attachTo != 0)
  {
    options.emplace_back("--modal");
    options.push_back("--attach=" + std::to_string(attachTo));
  }
  ChildOptions child;
  child.captureStdout = captureStdout;
  // --attach names an X11 window: GTK on Wayland would not find it.
  child.environment = {"GDK_BACKEND=x11"};
  mStacking.reset();
  if (mProcess.Start(options, child))
  {
    if (attachTo != 0)
      mStacking = std::make_unique<igraphics::DialogStacking>(attachTo);
    return true;
  }
  if (errno == ENOENT)
    ReportMissingProgram(gZenityMissing, "zenity", "no dialog (message, question, file chooser) can be shown");
  return false;
}

std::optional<ChildExit> Dialog::Poll()
{
  const std::optional<ChildExit> exit = mProcess.Poll();
  if (exit && exit->ProgramMissing())
    ReportMissingProgram(gZenityMissing, "zenity", "no dialog (message, question, file chooser) can be shown");
  if (!exit && mStacking)
    mStacking->Update(mProcess.ProgramPid());
  if (exit)
    mStacking.reset();
  return exit;
}

void ReportMissingProgram(std::once_flag& once, const char* program, const char* what)
{
  std::call_once(once, [&] { std::fprintf(stderr, "Morvellan: %s is not installed, so %s\n", program, what); });
}

} // namespace iplug
