#include "ChildProcess.h"

#include "igraphics/DialogStacking.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if !defined(__x86_64__)
#error "The helper's system calls are written for x86-64 Linux."
#endif

extern char** environ;

namespace iplug
{

namespace
{

// The helper and the program's process, until its exec, run in our memory next to the
// host's threads: they may not touch anything of the C library (errno, locks, thread
// state), nor sanitizer bookkeeping that belongs to the thread that started them. Their
// code is plain system calls on stacks of their own.
#define IPLUG_RAW_CODE __attribute__((no_sanitize("address", "thread", "undefined"), no_stack_protector))

IPLUG_RAW_CODE __attribute__((always_inline)) inline long Sys(long n, long a = 0, long b = 0, long c = 0, long d = 0)
{
  register long r10 asm("r10") = d;
  long ret = n;
  asm volatile("syscall" : "+a"(ret) : "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
  return ret; // -errno on failure
}

// clone() onto a stack of its own; the new process runs fn(arg) and exits with its result.
// Not inlined: it serves both the helper and us, and its code must stay uninstrumented.
IPLUG_RAW_CODE __attribute__((noinline)) long RawClone(unsigned long flags, char* stackTop, int (*fn)(void*),
                                                       void* arg, int* pidfd)
{
  void** sp = reinterpret_cast<void**>(stackTop);
  *--sp = arg;
  *--sp = reinterpret_cast<void*>(fn);
  register long r10 asm("r10") = 0; // child tid
  register long r8 asm("r8") = 0;   // tls
  long ret = SYS_clone;
  asm volatile("syscall\n\t"
               "test %%rax, %%rax\n\t"
               "jnz 1f\n\t"
               "xor %%ebp, %%ebp\n\t"
               "pop %%rax\n\t"
               "pop %%rdi\n\t"
               "call *%%rax\n\t"
               "mov %%eax, %%edi\n\t"
               "mov %[exit], %%eax\n\t"
               "syscall\n\t"
               "hlt\n"
               "1:"
               : "+a"(ret)
               : "D"(flags), "S"(sp), "d"(pidfd), "r"(r10), "r"(r8), [exit] "i"(SYS_exit_group)
               : "rcx", "r11", "memory");
  return ret;
}

struct KernelSigaction
{
  unsigned long handler;
  unsigned long flags;
  unsigned long restorer;
  unsigned long mask;
};

// What the helper sends up the status pipe: each write is one record, so reads are whole ones.
struct StatusRecord
{
  int32_t kind;
  int32_t value;
};
constexpr int32_t kStarted = 1; // value: the program's pid
constexpr int32_t kEnded = 2;   // value: its wait status

// The helper's own descriptors, once it has tidied its table.
constexpr long kStatusFd = 3;
constexpr long kControlFd = 4;

constexpr size_t kStackSize = 32 * 1024;
constexpr size_t kGuardSize = 4096;

// All the helper reads, prepared before it starts: plain data only.
struct HelperPlan
{
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* devNull;
  char* programStackTop;
  int statusWrite;
  int controlRead;
  int outputWrite;  // -1: stdout stays ours
  int ourFds[6];    // every pipe end we made, kept out of the program's 1 and 2
  long closeLimit;  // where closing stops without close_range (kernels before 5.9)
  bool endWithOwner;
  long helperPid;         // written by the helper
  volatile long execError; // written by the program's process when its exec fails
};

IPLUG_RAW_CODE __attribute__((always_inline)) inline void CloseFrom(long first, long limit)
{
  if (Sys(SYS_close_range, first, ~0U, 0) == 0)
    return;
  for (long fd = first; fd < limit; ++fd)
    Sys(SYS_close, fd);
}

IPLUG_RAW_CODE __attribute__((always_inline)) inline void Send(int32_t kind, long value)
{
  StatusRecord record;
  record.kind = kind;
  record.value = static_cast<int32_t>(value);
  Sys(SYS_write, kStatusFd, reinterpret_cast<long>(&record), sizeof record);
}

// The program's process, sharing the helper's memory until its exec (the helper waits).
IPLUG_RAW_CODE __attribute__((noinline)) int ProgramMain(void* arg)
{
  HelperPlan& plan = *static_cast<HelperPlan*>(arg);
  if (plan.endWithOwner)
  {
    // Ends with the helper, even when the helper is killed.
    Sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    if (Sys(SYS_getppid) != plan.helperPid)
      return 127;
  }
  CloseFrom(3, plan.closeLimit);
  unsigned long none = 0;
  Sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, sizeof none);
  const long err = Sys(SYS_execve, reinterpret_cast<long>(plan.path), reinterpret_cast<long>(plan.argv),
                       reinterpret_cast<long>(plan.envp));
  plan.execError = -err;
  return 127;
}

// The helper: the program's parent, so the only one who can reap it, and the one that
// tells us how it ended. Exits without a word when something fails: we then know nothing.
IPLUG_RAW_CODE __attribute__((noinline)) int HelperMain(void* arg)
{
  HelperPlan& plan = *static_cast<HelperPlan*>(arg);
  // Started with every signal blocked: none of the host's handlers runs here, and with
  // SIGCHLD at its default the program's end waits for our wait4 whatever the host chose.
  unsigned long all = ~0UL;
  Sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&all), 0, sizeof all);
  KernelSigaction defaults;
  defaults.handler = 0;
  defaults.flags = 0;
  defaults.restorer = 0;
  defaults.mask = 0;
  for (long sig = 1; sig <= 64; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP)
      Sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&defaults), 0, sizeof defaults.mask);
  plan.helperPid = Sys(SYS_getpid);

  // Descriptors: ours moved out of the way, the program's 0-2 set, everything else closed.
  const long status = Sys(SYS_fcntl, plan.statusWrite, F_DUPFD, 10);
  const long control = Sys(SYS_fcntl, plan.controlRead, F_DUPFD, 10);
  const long output = plan.outputWrite >= 0 ? Sys(SYS_fcntl, plan.outputWrite, F_DUPFD, 10) : -1;
  const long devNull = Sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>(plan.devNull), O_RDWR);
  if (status < 0 || control < 0 || devNull < 0 || (plan.outputWrite >= 0 && output < 0))
    return 1;
  Sys(SYS_dup2, devNull, 0);
  for (long fd = 1; fd <= 2; ++fd)
  {
    bool ours = false;
    for (int i = 0; i < 6; ++i)
      ours = ours || plan.ourFds[i] == fd;
    if (fd == 1 && output >= 0)
      Sys(SYS_dup2, output, 1);
    else if (ours || Sys(SYS_fcntl, fd, F_GETFD) < 0)
      Sys(SYS_dup2, devNull, fd);
  }
  Sys(SYS_dup2, status, kStatusFd);
  Sys(SYS_dup2, control, kControlFd);
  CloseFrom(kControlFd + 1, plan.closeLimit);

  plan.execError = 0;
  const long pid = RawClone(CLONE_VM | CLONE_VFORK | SIGCHLD, plan.programStackTop, ProgramMain, &plan, nullptr);
  if (pid < 0)
    return 1;
  Send(kStarted, pid);
  int waitStatus = 0;
  if (plan.execError != 0)
  {
    Sys(SYS_wait4, pid, reinterpret_cast<long>(&waitStatus), 0, 0);
    Send(kEnded, waitStatus);
    return 0;
  }
  if (!plan.endWithOwner)
    return 0; // the program carries on alone

  const long pidfd = Sys(SYS_pidfd_open, pid, 0);
  for (;;)
  {
    struct pollfd fds[2];
    fds[0].fd = kControlFd;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    fds[1].fd = static_cast<int>(pidfd);
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    // Without a pidfd (kernels before 5.3) the program's end is looked for every 100 ms.
    Sys(SYS_poll, reinterpret_cast<long>(fds), pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 100);
    const long r = Sys(SYS_wait4, pid, reinterpret_cast<long>(&waitStatus), WNOHANG, 0);
    if (r == pid)
    {
      Send(kEnded, waitStatus);
      return 0;
    }
    if (r < 0 && r != -EINTR)
      return 1;
    if (fds[0].revents != 0)
    {
      // Our end of the control pipe closed: the owner let go, or its process is gone.
      Sys(SYS_kill, pid, SIGKILL);
      while (Sys(SYS_wait4, pid, reinterpret_cast<long>(&waitStatus), 0, 0) == -EINTR)
      {
      }
      return 0;
    }
  }
}

// Where execvp would look, resolved before the helper starts (it cannot allocate).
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

} // namespace

namespace detail
{

// A started helper and everything it may still read.
struct ChildRun
{
  HelperPlan plan{};
  std::string path;
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  void* stacks = MAP_FAILED;
  pid_t helper = -1;
  int pidfd = -1;
  int statusFd = -1;
  int controlFd = -1;
  int outputFd = -1;
  bool statusEof = false;
  pid_t programPid = 0;
  bool ended = false;
  int waitStatus = 0;

  ChildRun() = default;
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  // Only once the helper has gone: its stacks and the plan are in our memory.
  ~ChildRun()
  {
    for (int fd : {pidfd, statusFd, controlFd, outputFd})
      if (fd >= 0)
        close(fd);
    if (stacks != MAP_FAILED)
      munmap(stacks, 2 * kStackSize);
  }

  bool Launch(bool captureStdout, bool endWithOwner);

  void ReadStatus()
  {
    StatusRecord records[8];
    while (statusFd >= 0 && !statusEof)
    {
      const ssize_t n = read(statusFd, records, sizeof records);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
      {
        statusEof = n == 0;
        return;
      }
      for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(StatusRecord); ++i)
      {
        if (records[i].kind == kStarted)
          programPid = records[i].value;
        else if (records[i].kind == kEnded)
        {
          ended = true;
          waitStatus = records[i].value;
        }
      }
    }
  }

  // True once the helper has exited, waiting up to timeoutMs for it.
  bool Gone(int timeoutMs)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
      const int ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
      // The pidfd is readable once the helper has exited; without one, the status pipe
      // closes as it exits.
      pollfd p{pidfd >= 0 ? pidfd : statusFd, POLLIN, 0};
      const int n = poll(&p, 1, ms);
      if (pidfd < 0)
        ReadStatus();
      if (pidfd >= 0 ? n > 0 : statusEof)
        return true;
      if (ms == 0 || (n < 0 && errno != EINTR))
        return false;
    }
  }

  // After Gone. False when the helper cannot be reaped yet (kernels without pidfd).
  bool Reap()
  {
    // __WALL: the helper sends no SIGCHLD, which also keeps a host's waitpid(-1) off it.
    if (pidfd >= 0)
    {
      siginfo_t info{};
      const int r = waitid(static_cast<idtype_t>(3 /* P_PIDFD */), static_cast<id_t>(pidfd), &info,
                           WEXITED | WNOHANG | __WALL);
      if (r == 0 || errno == ECHILD) // ECHILD: reaped by the host all the same
        return r != 0 || info.si_pid != 0;
      // Linux 5.3 has pidfds but not P_PIDFD; the pidfd says the pid is not yet free.
    }
    const pid_t r = waitpid(helper, nullptr, WNOHANG | __WALL);
    return r == helper || (r < 0 && errno == ECHILD);
  }
};

bool ChildRun::Launch(bool captureStdout, bool endWithOwner)
{
  int status[2] = {-1, -1}, control[2] = {-1, -1}, output[2] = {-1, -1};
  const auto fail = [&] {
    const int err = errno;
    for (int fd : {status[0], status[1], control[0], control[1], output[0], output[1]})
      if (fd >= 0)
        close(fd);
    errno = err;
    return false;
  };
  if (pipe2(status, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0 ||
      (captureStdout && pipe2(output, O_CLOEXEC) != 0))
    return fail();
  fcntl(status[0], F_SETFL, O_NONBLOCK);
  if (output[0] >= 0)
    fcntl(output[0], F_SETFL, O_NONBLOCK);

  // Two stacks, each above a guard page: the helper's, and the program's until its exec.
  stacks = mmap(nullptr, 2 * kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stacks == MAP_FAILED)
    return fail();
  char* base = static_cast<char*>(stacks);
  mprotect(base, kGuardSize, PROT_NONE);
  mprotect(base + kStackSize, kGuardSize, PROT_NONE);

  struct rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  plan.path = path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.devNull = "/dev/null";
  plan.programStackTop = base + kStackSize;
  plan.statusWrite = status[1];
  plan.controlRead = control[0];
  plan.outputWrite = output[1];
  const int ours[6] = {status[0], status[1], control[0], control[1], output[0], output[1]};
  for (int i = 0; i < 6; ++i)
    plan.ourFds[i] = ours[i];
  plan.closeLimit = files.rlim_cur == RLIM_INFINITY || files.rlim_cur > (1u << 20)
                        ? long(1) << 20
                        : static_cast<long>(files.rlim_cur);
  plan.endWithOwner = endWithOwner;

  // Every signal blocked while it starts: no host handler may run on the helper's stack.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  // Exit signal 0: no SIGCHLD to the host for it, and no automatic reaping under SIG_IGN.
  long pid = RawClone(CLONE_VM | CLONE_PIDFD, base + 2 * kStackSize, HelperMain, &plan, &pidfd);
  if (pid == -EINVAL)
  {
    pidfd = -1;
    pid = RawClone(CLONE_VM, base + 2 * kStackSize, HelperMain, &plan, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0)
  {
    pidfd = -1;
    errno = static_cast<int>(-pid);
    return fail();
  }
  helper = static_cast<pid_t>(pid);
  close(status[1]);
  close(control[0]);
  if (output[1] >= 0)
    close(output[1]);
  statusFd = status[0];
  controlFd = control[1];
  outputFd = output[0];
  return true;
}

} // namespace detail

namespace
{

// Helpers that did not end within End's moment, kept (with the memory they use) until they
// can be reaped. Never destroyed: a handle may end during static destruction.
std::mutex& OrphanMutex()
{
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::vector<std::unique_ptr<detail::ChildRun>>& Orphans()
{
  static auto* orphans = new std::vector<std::unique_ptr<detail::ChildRun>>;
  return *orphans;
}

void ReapOrphans()
{
  std::lock_guard lock(OrphanMutex());
  auto& orphans = Orphans();
  for (size_t i = 0; i < orphans.size();)
  {
    if (orphans[i]->Gone(0) && orphans[i]->Reap())
      orphans.erase(orphans.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
}

// The most a handle keeps of a program's output: an answer is a line or two.
constexpr size_t kMaxOutput = 65536;

} // namespace

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess()
{
  End();
}

bool ChildProcess::Start(const std::vector<std::string>& args, const ChildOptions& options)
{
  End();
  ReapOrphans();
  mOutput.clear();
  mProgramPid = 0;
  mEnded = false;
  mExit.reset();
  if (args.empty())
  {
    errno = EINVAL;
    return false;
  }
  auto run = std::make_unique<detail::ChildRun>();
  run->path = FindProgram(args[0]);
  if (run->path.empty())
  {
    errno = ENOENT;
    return false;
  }
  run->args = args;
  run->env = Environment(options.environment);
  for (auto& a : run->args)
    run->argv.push_back(a.data());
  run->argv.push_back(nullptr);
  for (auto& e : run->env)
    run->envp.push_back(e.data());
  run->envp.push_back(nullptr);
  if (!run->Launch(options.captureStdout, options.endWithOwner))
    return false;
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
    {
      close(fd);
      fd = -1;
    }
    return;
  }
}

std::optional<ChildExit> ChildProcess::Poll()
{
  if (!mRun)
    return mExit ? mExit : std::optional<ChildExit>(ChildExit{});
  ReadStatus();
  DrainOutput();
  if (!mRun->Gone(0))
    return std::nullopt;
  // Everything the helper and the program wrote is in the pipes by now.
  ReadStatus();
  DrainOutput();
  Finish();
  return mExit;
}

void ChildProcess::Finish()
{
  ChildExit exit;
  if (mEnded && WIFEXITED(mWaitStatus))
    exit = {ChildExit::Kind::Exited, WEXITSTATUS(mWaitStatus)};
  else if (mEnded && WIFSIGNALED(mWaitStatus))
    exit = {ChildExit::Kind::Signalled, WTERMSIG(mWaitStatus)};
  mExit = exit;
  if (mRun->Reap())
  {
    mRun.reset();
    return;
  }
  std::lock_guard lock(OrphanMutex());
  Orphans().push_back(std::move(mRun));
}

void ChildProcess::End()
{
  if (!mRun)
    return;
  // The helper kills a program that should end with us as soon as this closes.
  close(mRun->controlFd);
  mRun->controlFd = -1;
  // Normally a fraction of a millisecond; the bound is for a program stuck in the kernel.
  if (mRun->Gone(1000))
  {
    ReadStatus();
    Finish();
  }
  else
  {
    std::lock_guard lock(OrphanMutex());
    Orphans().push_back(std::move(mRun));
  }
  ReapOrphans();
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
