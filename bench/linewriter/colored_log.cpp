/*
 * Builds a repeatable synthetic log. A fixed-seed generator picks a style and a target length for
 * each line, fills the line with random words from a fixed list, and closes it with the style's
 * suffix and CR LF. It stops once the requested size is reached or passed.
 */
#include "colored_log.h"

#include <array>
#include <random>
#include <string_view>

namespace linewriter {
namespace {

// How a line opens and closes: the colour PowerShell gives each stream.
struct LineStyle {
  std::string_view open;
  std::string_view prefix;
  std::string_view close;
};

constexpr std::array<LineStyle, 8> kStyles = {{
    {"", "", ""},
    {"", "    ", ""},
    {"\x1b[33;1m", "VERBOSE: ", "\x1b[0m"},
    {"\x1b[33;1m", "WARNING: ", "\x1b[0m"},
    {"\x1b[31;1m", "ERROR: ", "\x1b[0m"},
    {"\x1b[32m", "[ok] ", "\x1b[0m"},
    {"\x1b[36m", "Step ", "\x1b[0m"},
    {"\x1b[1m", "", "\x1b[0m"},
}};

constexpr std::array<std::string_view, 24> kWords = {
    "Installing",   "component",  "agent",         "service",   "C:\\Program",
    "Files\\Tarnwick\\Agent", "registry", "HKLM:\\SOFTWARE\\Tarnwick", "backend",
    "https://backend.example.net/api/v1", "token", "accepted", "Downloading",
    "package",      "1.4.2",      "<TarnwickAgent>", "started", "&",
    "running",      "\x1b[32mdone\x1b[0m", "Get-Service", "-Name",  "Mode",
    "LastWriteTime",
};

}  // namespace

std::string makeColoredLog(size_t bytes) {
  std::mt19937 rng(42);
  std::string log;
  log.reserve(bytes + 256);
  while (log.size() < bytes) {
    const LineStyle& style = kStyles[rng() % kStyles.size()];
    // Target line length runs from 40 to 120 bytes.
    const size_t length = 40 + rng() % 81;
    const size_t start = log.size();
    log += style.open;
    log += style.prefix;
    // A word is added while the line plus its close and CR LF stays under the target, so the last
    // word can push a line past it.
    while (log.size() - start + style.close.size() + 2 < length) {
      log += kWords[rng() % kWords.size()];
      log += ' ';
    }
    log += style.close;
    log += "\r\n";
  }
  return log;
}

}  // namespace linewriter
