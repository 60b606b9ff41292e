#pragma once

// Helper programs (zenity, xdg-open) started as child processes with an argument vector,
// never through a shell, and watched without ever blocking the UI thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace iplug
{

struct ChildOptions
{
  // Output() collects what the program writes to its stdout.
  bool captureStdout = false;
  // True: the program ends with its handle (End, the destructor, or this process dying).
  // False: it carries on alone once started (a browser), and no exit status is kept.
  bool endWithOwner = true;
  // "NAME=value" entries given to the program in place of (or besides) our own NAME.
  std::vector<std::string> environment;
};

// How a program ended.
struct ChildExit
{
  enum class Kind
  {
    Exited,
    Signalled,
    Unknown, // it ended, but how could not be learned (never for a program still running)
  };
  Kind kind = Kind::Unknown;
  int value = 0; // the exit code or the signal

  bool Succeeded() const { return kind == Kind::Exited && value == 0; }
  // Exit code 127 is what the exec reports for a program it could not start.
  bool ProgramMissing() const { return kind == Kind::Exited && value == 127; }
};

namespace detail
{
struct ChildRun;
}

// One program and what it answers. The program is not our own child but that of a small
// helper executable beside the module (morvellan-child), which waits for it and sends its exit
// status down a pipe: a host that ignores SIGCHLD or reaps every child in a handler of its own
// cannot take the answer away. The helper is started with posix_spawn, so starting a dialog
// costs the host no page-table copy and its audio thread no copy-on-write faults. The program
// inherits only descriptors 0-2 (stdin reads nothing). UI thread only.
class ChildProcess
{
public:
  ChildProcess();
  // End().
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts args[0], searched on PATH, with args. False with errno when nothing started
  // (ENOENT: no such program; ELIBACC: the helper executable is missing or unusable, said
  // once per process on stderr). A handle still running is ended first.
  bool Start(const std::vector<std::string>& args, const ChildOptions& options = {});
  // Never blocks. Empty while the program runs; then how it ended, on every later call.
  std::optional<ChildExit> Poll();
  // What the program wrote to stdout so far (captureStdout), at most 64 KiB.
  const std::string& Output() const { return mOutput; }
  // The program's process id once known, else 0: for finding its windows, never for
  // signalling it (the id may belong to another process by the time it is used).
  pid_t ProgramPid() const { return mProgramPid; }
  // Ends the program if it should end with us and leaves no process behind. Waits a few
  // milliseconds at most; a helper not gone by then is reaped by a later call of any handle.
  void End();

private:
  void ReadStatus();
  void DrainOutput();
  void Finish(int waitMs);

  std::unique_ptr<detail::ChildRun> mRun;
  std::string mOutput;
  pid_t mProgramPid = 0;
  bool mEnded = false; // an exit status arrived
  int mWaitStatus = 0;
  std::optional<ChildExit> mExit;
};

namespace igraphics
{
class DialogStacking;
}

// The desktop's dialogs, as zenity: one argument builder and one "not installed" note for
// the message boxes and the file chooser alike.
class Dialog
{
public:
  Dialog();
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Starts zenity with options, kept above attachTo, the host's top-level window (0: none
  // known). False when it could not start; a missing zenity is said once per process.
  bool Start(std::vector<std::string> options, unsigned long attachTo, bool captureStdout = false);
  // ChildProcess::Poll, saying once per process that zenity is missing when the exec said so,
  // and keeping the dialog above the host's windows while it is up.
  std::optional<ChildExit> Poll();
  ChildProcess& Process() { return mProcess; }

private:
  ChildProcess mProcess;
  std::unique_ptr<igraphics::DialogStacking> mStacking;
};

// Said once per process and flag: the user learns why nothing opens without a flood of lines.
void ReportMissingProgram(std::once_flag& once, const char* program, const char* what);

} // namespace iplug
