/*
 * POSIX path helpers: the executable's path read from /proc/self/exe, the temporary directory,
 * joining and splitting on '/', and a private working folder. ensurePrivateDir first creates every
 * missing prefix of the path with mode 0700. It then examines the final entry with lstat and
 * refuses it if it is a link, is not a directory, has another owner, or can be written by group or
 * others.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix_error.h"

namespace platform {

core::Result<std::string> executablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    // readlink writes no terminating null and silently truncates, so a result that fills the
    // buffer may be cut. The buffer then doubles: 256, 512, and so on.
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(osError("readlink", "/proc/self/exe", errno));
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);  // possibly cut short: try a larger buffer
  }
}

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string joined(dir);
  if (joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

std::string parentPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

namespace {

// mkdir -p, giving every folder it creates the mode 0700.
core::Status makeDirs(const std::string& path) {
  // The search starts at 1, so a leading '/' yields no empty prefix: "/x/y" tries "/x" and then
  // "/x/y". Folders that already exist are accepted and keep their modes.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string prefix = path.substr(0, end);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(osError("mkdir", prefix, errno));
    }
    if (end == std::string::npos) return {};
  }
}

}  // namespace

core::Status ensurePrivateDir(const std::string& path) {
  if (auto made = makeDirs(path); !made) return made;

  // lstat, not stat: a link planted by another user must not redirect us.
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return std::unexpected(osError("lstat", path, errno));
  if (S_ISLNK(info.st_mode)) return core::fail("working folder {} is a symbolic link", path);
  if (!S_ISDIR(info.st_mode)) return core::fail("working folder {} is not a directory", path);
  // Compared with the effective user id, the one that created the folder above.
  if (info.st_uid != geteuid()) return core::fail("working folder {} is owned by another user", path);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return core::fail("working folder {} is writable by other users", path);
  }
  return {};
}

}  // namespace platform
