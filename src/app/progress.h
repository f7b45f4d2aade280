// Download progress: a byte source that counts what passes through it and
// reports the count at most every 250 ms, and always at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/http_client.h"

namespace app {

/// Wraps a reader, counts the bytes of every read and reports (Downloaded,
/// Total) to Printer, or to standard output without one. The first read and
/// the end of the stream always report; otherwise only when more than 250 ms
/// have passed since the last report.
struct progressLogger {
  using Clock = std::chrono::steady_clock;

  platform::Reader* Reader = nullptr;
  std::int64_t Total = -1;  ///< declared length; -1 when none is declared
  std::int64_t Downloaded = 0;
  /// Empty is the zero time, before any real one: nothing reported yet.
  std::optional<Clock::time_point> LastReported = {};
  std::function<void(std::int64_t downloaded, std::int64_t total)> Printer = nullptr;
  /// Where Read takes the current time; tests put a fake clock here.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  /// One read from Reader, counted and reported when due; the result is
  /// returned unchanged.
  platform::ReadResult Read(std::span<char> buffer);
};

}  // namespace app
