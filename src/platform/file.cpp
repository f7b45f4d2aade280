// What File does the same on every platform; opening, writing and closing
// are in file_posix.cpp and file_win32.cpp.
#include "platform/file.h"

namespace platform {

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() { close(); }

}  // namespace platform
