// Relaunching the installer with administrator rights.
#pragma once

#include <string>

#include "core/error.h"

namespace platform {

/// Starts `executable` with `parameters`, elevated, in the executable's
/// folder, and returns once the launch was accepted (it does not wait for the
/// new process). Windows: ShellExecuteW with the "runas" verb. POSIX: as
/// root, starts it directly; otherwise through pkexec.
core::Status runAsAdmin(const std::string& executable, const std::string& parameters);

}  // namespace platform
