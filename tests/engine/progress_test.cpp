/*
 * Checks progressLogger, which wraps a platform::Reader, hands each read result back unchanged,
 * and reports bytes so far and the total to its Printer. ScriptedReader feeds prepared results,
 * and the now member gives a clock the test sets by hand. Each Step sets the time, queues one
 * result, performs one Read and names the single report it must cause, if any. The cases fix the
 * timing: the first read reports, later reads report only once more than 250 ms have passed since
 * the last report, and the end reports at once.
 */
#include "app/progress.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = app::progressLogger::Clock;
using Report = std::pair<std::int64_t, std::int64_t>;

/// Hands out the results it was given, one per read, filling the buffer.
class ScriptedReader : public platform::Reader {
 public:
  platform::ReadResult read(std::span<char> buffer) override {
    // Results come out in the order they were queued. Only the first count bytes are filled, so
    // the caller sees data of the promised length.
    platform::ReadResult next = results.front();
    results.pop_front();
    std::fill_n(buffer.begin(), next.count, 'x');
    return next;
  }
  std::deque<platform::ReadResult> results;
};

struct Step {
  int atMs;  // since the clock's epoch, which may be as recent as boot time
  size_t count;
  bool end = false;
  bool error = false;
  // The single (bytes so far, total) report this read must cause; nullopt means none.
  std::optional<Report> report = std::nullopt;
};

struct ProgressCase {
  const char* name;
  std::int64_t total;
  std::vector<Step> steps;
};

TEST(ProgressLogger, ReportsFirstReadEveryIntervalAndTheEnd) {
  // In the error case, a failed read at 100 ms reports nothing. At 251 ms, 251 ms after the report
  // at 0, the read with 3 bytes reports 10 + 3 = 13 of 100 despite its error. A total of -1 is
  // passed through unchanged as unknown.
  const std::vector<ProgressCase> cases = {
      {"the first read reports even just after the clock's epoch", 100,
       {{1, 10, false, false, Report{10, 100}}}},
      {"exactly 250 ms is not enough, 251 ms is", 100,
       {{0, 10, false, false, Report{10, 100}},
        {250, 10},
        {251, 10, false, false, Report{30, 100}},
        {501, 5},
        {502, 5, false, false, Report{40, 100}}}},
      {"the end with the last bytes reports at once, total unknown", -1,
       {{0, 5120, false, false, Report{5120, -1}},
        {10, 100, true, false, Report{5220, -1}}}},
      {"the end in a read of its own repeats the numbers", 10,
       {{0, 10, false, false, Report{10, 10}}, {1, 0, true, false, Report{10, 10}}}},
      {"an empty body reports once at its end", 0, {{0, 0, true, false, Report{0, 0}}}},
      {"another error reports only when the interval has passed", 100,
       {{0, 10, false, false, Report{10, 100}},
        {100, 0, false, true},
        {251, 3, false, true, Report{13, 100}}}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader reader;
    // Time starts at the clock's epoch, and the first case shows that a read only 1 ms after it
    // still reports.
    Clock::time_point now{};
    std::vector<Report> reports;
    app::progressLogger progress{
        .Reader = &reader,
        .Total = c.total,
        .Printer = [&](std::int64_t d, std::int64_t t) { reports.emplace_back(d, t); },
        .now = [&] { return now; },
    };
    char buffer[8192];
    for (const Step& step : c.steps) {
      SCOPED_TRACE(testing::Message() << "read at " << step.atMs << " ms");
      now = Clock::time_point{} + std::chrono::milliseconds(step.atMs);
      platform::ReadResult given{step.count, step.end, std::nullopt};
      if (step.error) given.error = core::Error("connection reset");
      reader.results.push_back(given);
      // Cleared before each read, so reports holds only what this read caused.
      reports.clear();

      platform::ReadResult got = progress.Read(buffer);

      // The wrapped result must pass through untouched: count, end flag and error.
      EXPECT_EQ(got.count, step.count);
      EXPECT_EQ(got.end, step.end);
      EXPECT_EQ(got.error.has_value(), step.error);
      if (step.report) {
        EXPECT_EQ(reports, std::vector<Report>{*step.report});
      } else {
        EXPECT_TRUE(reports.empty());
      }
    }
  }
}

TEST(ProgressLogger, WithoutPrinterReportsOnStandardOutput) {
  ScriptedReader reader;
  reader.results = {{7, false, std::nullopt}, {0, true, std::nullopt}};
  // With no Printer set, each report goes to standard output.
  app::progressLogger progress{.Reader = &reader, .Total = -1};
  char buffer[16];

  testing::internal::CaptureStdout();
  progress.Read(buffer);
  progress.Read(buffer);
  std::string out = testing::internal::GetCapturedStdout();

  // The end read carries 0 bytes, yet it prints the same 7 / -1 line again.
  EXPECT_EQ(out, "Downloading... 7 / -1 bytes\nDownloading... 7 / -1 bytes\n");
}

}  // namespace
