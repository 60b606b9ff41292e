#pragma once

// What the plug-in and its helper executable (morvellan-child) say to each other.
//
//   morvellan-child wait|detach <program path> <argv[0]> [args...]
//
// The helper gets stdin, stdout and stderr as the program should have them, the status
// pipe's write end as descriptor 3 and the control pipe's read end as descriptor 4. It
// sends one Record per write (well under PIPE_BUF, so a read never sees half of one):
// kStarted once the program runs, kEnded once it has ended ("wait" only). The plug-in never
// writes on the control pipe; its end of file means "let go": the program is killed.

#include <cstdint>

namespace iplug::childhelper
{

struct Record
{
  int32_t kind;
  int32_t value;
};

constexpr int32_t kStarted = 1; // value: the program's process id
constexpr int32_t kEnded = 2;   // value: its wait status (exit 127: it could not be started)

constexpr int kStatusFd = 3;
constexpr int kControlFd = 4;

constexpr const char* kFileName = "morvellan-child";
// The program ends with the helper, which waits for it and reports how it ended.
constexpr const char* kWait = "wait";
// The program carries on alone: the helper exits once it runs.
constexpr const char* kDetach = "detach";

} // namespace iplug::childhelper
