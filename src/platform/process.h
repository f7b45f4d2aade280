// Running a program hidden, with its output copied into one sink.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace platform {

struct Command {
  std::string program;            ///< a name looked up on the search path
  std::vector<std::string> args;  ///< arguments after the program
};

/// Receives the process's output in chunks, on the copying thread.
using OutputSink = std::function<void(std::string_view chunk)>;

/// The full path of `program` from the directories of the search path only
/// (PATH; with PATHEXT on Windows). A program of that name in the current
/// directory is never taken: unless it is the very file found on the path,
/// its presence is an error. (POSIX searches the current directory only
/// through a relative PATH entry such as "." or an empty one; a program
/// found that way is the error.) Errors read like
///   exec: "powershell": executable file not found in $PATH   (%PATH% on Windows)
///   exec: "powershell": cannot run executable found relative to current directory
core::Result<std::string> lookPath(std::string_view program);

/// Runs `command` with standard input from the null device and standard
/// output and error into one pipe, copied into `output` by one thread, in
/// the order written. Returns once the process has ended and the pipe is
/// closed: no error for exit status 0, else "exit status N" (or
/// "signal: killed" and the like). A stop request ends the process and
/// everything it started (POSIX: its process group; Windows: its job
/// object) and the call returns core::cancelled(). Windows: no window.
core::Status runProcess(const Command& command, const OutputSink& output, std::stop_token stop);

}  // namespace platform
