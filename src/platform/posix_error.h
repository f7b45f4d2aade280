// Error texts for failed system calls on POSIX, in the "op path: reason" form.
#pragma once

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/error.h"

namespace platform {

/// strerror's text for `err`, starting with a small letter like our own errors.
inline std::string errnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

/// "open /tmp/x: permission denied".
inline core::Error osError(std::string_view op, std::string_view path, int err) {
  return core::Error(fmt::format("{} {}: {}", op, path, errnoText(err)));
}

}  // namespace platform
