// Joining a program and its arguments into one Windows command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// `argument` quoted so that the usual Windows parsing (CommandLineToArgvW,
/// the C runtime) gives it back unchanged: left bare when it has no blank,
/// tab or quote and is not empty; otherwise in quotes, with a backslash
/// before every quote and doubled backslashes before quotes. Empty gives "".
std::string quoteWindowsArgument(std::string_view argument);

/// The program and the arguments, each quoted, separated by blanks.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace platform
