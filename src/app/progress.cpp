/*
 * Counts the bytes of each read and, when a report is due, hands the running total to the printer,
 * or to standard output without one.
 */
#include "app/progress.h"

#include <fmt/format.h>

namespace app {

namespace {
constexpr auto reportInterval = std::chrono::milliseconds(250);
}

platform::ReadResult progressLogger::Read(std::span<char> buffer) {
  platform::ReadResult result = Reader->read(buffer);
  Downloaded += static_cast<std::int64_t>(result.count);

  Clock::time_point current = now();
  // Due on the first read, at the end of the stream, or after strictly more than 250 ms: reads at
  // 0, 200 and 300 ms report at 0 and 300.
  bool due = !LastReported || current - *LastReported > reportInterval || result.end;
  if (due) {
    if (Printer) {
      Printer(Downloaded, Total);
    } else {
      fmt::print("Downloading... {} / {} bytes\n", Downloaded, Total);
    }
    LastReported = current;
  }
  return result;
}

}  // namespace app
