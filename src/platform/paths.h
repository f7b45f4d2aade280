// Where things are: the running executable, the temporary directory, and a
// private working folder inside it.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

/// Full path of the running executable.
core::Result<std::string> executablePath();

/// The system's temporary directory (POSIX: $TMPDIR or /tmp; Windows: GetTempPathW).
std::string tempDir();

/// `dir` joined with `name` by the platform's separator.
std::string joinPath(std::string_view dir, std::string_view name);

/// The folder part of `path` (the path without its last element).
std::string parentPath(std::string_view path);

/// Makes sure `path` is a folder only this user can change: creates it (and
/// missing parents) private when absent; an existing one must be a real
/// folder (not a link) owned by this user and writable by nobody else.
core::Status ensurePrivateDir(const std::string& path);

}  // namespace platform
