#include "platform/elevation.h"

#include <cstdint>

#include "platform/paths.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

using ShellExecuteWFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

// shell32 is loaded on first use only: the installer needs it for this one call.
ShellExecuteWFn shellExecute() {
  static ShellExecuteWFn fn = [] {
    HMODULE shell32 = LoadLibraryW(L"shell32.dll");
    if (shell32 == nullptr) return ShellExecuteWFn{};
    // Through void(*)(): FARPROC is a placeholder type for any function.
    auto address = reinterpret_cast<void (*)()>(GetProcAddress(shell32, "ShellExecuteW"));
    return reinterpret_cast<ShellExecuteWFn>(address);
  }();
  return fn;
}

}  // namespace

core::Status runAsAdmin(const std::string& executable, const std::string& parameters) {
  std::wstring verb = L"runas";
  std::wstring file = toWide(executable);
  std::wstring params = toWide(parameters);
  std::wstring folder = toWide(parentPath(executable));

  ShellExecuteWFn fn = shellExecute();
  if (fn == nullptr) return std::unexpected(core::Error(windowsErrorText(GetLastError())));

  HINSTANCE result = fn(nullptr, verb.c_str(), file.c_str(), params.c_str(), folder.c_str(), SW_SHOWNORMAL);
  if (reinterpret_cast<std::uintptr_t>(result) > 32) return {};
  return std::unexpected(core::Error(windowsErrorText(GetLastError())));
}

}  // namespace platform
