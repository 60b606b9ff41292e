// morvellan-child: starts one program (a dialog, a browser launcher) for the plug-in and is its
// parent. Only the parent can reap a process, so the program's exit status reaches the plug-in
// whatever the host does with SIGCHLD, and killing it by pid here can never hit a reused id.
// Plain POSIX and nothing else: it lives beside the plug-in's module in the bundle.

#include "ChildHelperProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace iplug::childhelper;

void Send(int32_t kind, int32_t value)
{
  const Record record{kind, value};
  // A plug-in that has let go makes this fail with EPIPE (SIGPIPE is ignored): nothing to do.
  while (write(kStatusFd, &record, sizeof record) < 0 && errno == EINTR)
  {
  }
}

// Forks and execs the program: its pid, or -1 when it did not start. A program that could not
// be executed has been reaped, and its wait status (exit 127) is in *failedStatus.
pid_t StartProgram(const char* path, char* const* argv, bool endWithUs, int* failedStatus)
{
  int execError[2];
  if (pipe2(execError, O_CLOEXEC) != 0)
    return -1;
  const pid_t us = getpid();
  const pid_t pid = fork();
  if (pid == 0)
  {
    // Killed with us, even when we are killed: a question nobody can hear the answer to
    // should not stay on screen.
    if (endWithUs && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != us))
      _exit(127);
    signal(SIGPIPE, SIG_DFL);
    execv(path, argv);
    const int err = errno;
    [[maybe_unused]] const ssize_t n = write(execError[1], &err, sizeof err);
    _exit(127);
  }
  close(execError[1]);
  if (pid < 0)
  {
    close(execError[0]);
    return -1;
  }
  // End of file: the exec went through (the pipe is close-on-exec).
  int err = 0;
  ssize_t n;
  while ((n = read(execError[0], &err, sizeof err)) < 0 && errno == EINTR)
  {
  }
  close(execError[0]);
  if (n <= 0)
    return pid;
  while (waitpid(pid, failedStatus, 0) < 0 && errno == EINTR)
  {
  }
  return -1;
}

int OpenPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 4)
    return 2;
  const bool wait = std::strcmp(argv[1], kWait) == 0;

  // The plug-in started us with its host's handlers gone; SIGCHLD at its default keeps the
  // program's end for our waitpid, and a plug-in gone away must not kill us mid-write.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGCHLD, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  // The program gets 0-2 only.
  if (fcntl(kStatusFd, F_SETFD, FD_CLOEXEC) != 0 || fcntl(kControlFd, F_SETFD, FD_CLOEXEC) != 0)
    return 2;

  int status = 0;
  const pid_t pid = StartProgram(argv[2], argv + 3, wait, &status);
  if (pid < 0)
  {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
      Send(kEnded, status);
    return 1; // nothing sent: the plug-in learns that the outcome is unknown
  }
  Send(kStarted, pid);
  if (!wait)
    return 0; // the program is reparented and carries on

  // Without pidfds (Linux before 5.3) the program's end is looked for ten times a second.
  const int pidfd = OpenPidfd(pid);
  for (;;)
  {
    pollfd fds[2] = {{kControlFd, POLLIN, 0}, {pidfd, POLLIN, 0}};
    const int n = poll(fds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 100);
    const bool broken = n < 0 && errno != EINTR;
    int waitStatus = 0;
    const pid_t r = waitpid(pid, &waitStatus, WNOHANG);
    if (r == pid)
    {
      Send(kEnded, waitStatus);
      return 0;
    }
    if (r < 0 && errno != EINTR)
      return 1; // never ours to kill: SIGCHLD is at its default, no one else could reap it
    if (broken || fds[0].revents != 0)
    {
      // The plug-in let go (or its process is gone): the program goes too.
      kill(pid, SIGKILL);
      while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR)
      {
      }
      return 0;
    }
  }
}
