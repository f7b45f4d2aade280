#include "platform/paths.h"

#include "platform/win32_text.h"

namespace platform {

core::Result<std::string> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return core::fail("GetModuleFileNameW: {}", windowsErrorText(GetLastError()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return toUtf8(buffer);
    }
    buffer.resize(buffer.size() * 2);  // cut short: try a larger buffer
  }
}

std::string tempDir() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring dir(buffer, n);
  // GetTempPathW ends with a backslash; the root of a drive keeps it.
  if (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return toUtf8(dir);
}

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string joined(dir);
  if (!isSeparator(joined.back())) joined += '\\';
  joined += name;
  return joined;
}

std::string parentPath(std::string_view path) {
  // Keep "C:\" and "\" whole: they are their own parents.
  size_t rootLength = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  if (path.size() > rootLength && isSeparator(path[rootLength])) ++rootLength;
  while (path.size() > rootLength && isSeparator(path.back())) path.remove_suffix(1);
  size_t slash = path.find_last_of("\\/");
  if (slash == std::string_view::npos || slash < rootLength) {
    return rootLength > 0 ? std::string(path.substr(0, rootLength)) : ".";
  }
  return std::string(path.substr(0, slash));
}

namespace {

// mkdir -p. Parents that cannot be created are left to the last step: a
// drive root or a share exists though CreateDirectoryW refuses it.
core::Status makeDirs(const std::string& path) {
  for (size_t end = path.find_first_of("\\/", 1);; end = path.find_first_of("\\/", end + 1)) {
    std::string prefix = path.substr(0, end);
    if (!CreateDirectoryW(toWide(prefix).c_str(), nullptr) && end == std::string::npos) {
      DWORD error = GetLastError();
      if (GetFileAttributesW(toWide(prefix).c_str()) == INVALID_FILE_ATTRIBUTES) {
        return std::unexpected(windowsError("mkdir", prefix, error));
      }
    }
    if (end == std::string::npos) return {};
  }
}

}  // namespace

core::Status ensurePrivateDir(const std::string& path) {
  // The temporary directory is the user's own on Windows, so the folder
  // inherits that folder's access rights; a planted link is still refused.
  if (auto made = makeDirs(path); !made) return made;
  DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(windowsError("stat", path, GetLastError()));
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return core::fail("working folder {} is a symbolic link or junction", path);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return core::fail("working folder {} is not a directory", path);
  return {};
}

}  // namespace platform
