// Files the installation writes and reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

/// An open file, closed by the destructor at the latest.
class File {
 public:
  /// Opens `path` for reading and writing, created when missing (mode 0666
  /// before the umask), truncated when present; never follows a link at
  /// `path` (a link makes it fail).
  static core::Result<File> createTruncated(const std::string& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  /// Writes all of `bytes` or fails.
  core::Status write(std::string_view bytes);
  /// Closes now; later calls do nothing. The result of closing is ignored.
  void close();

 private:
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // fd on POSIX, HANDLE on Windows
};

/// The SHA-256 of the file at `path`, as 64 lower-case hexadecimal digits.
core::Result<std::string> sha256File(const std::string& path);

}  // namespace platform
