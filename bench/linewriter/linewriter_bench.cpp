// Throughput of LineCallbackWriter over a large coloured log, next to a bare
// memchr line split of the same bytes as the upper bound.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "colored_log.h"
#include "linewriter/linewriter.h"

namespace linewriter {
namespace {

const std::string& coloredLog() {
  static const std::string log = makeColoredLog(100u << 20);
  return log;
}

// Feeds the log in chunks of state.range(0) bytes, as a pipe reader would.
void BM_Write(benchmark::State& state) {
  const std::string_view log = coloredLog();
  const size_t chunkSize = state.range(0);
  size_t htmlBytes = 0;
  LineCallbackWriter writer([&](std::string_view line) { htmlBytes += line.size(); });
  for (auto _ : state) {
    for (size_t pos = 0; pos < log.size(); pos += chunkSize) writer.Write(log.substr(pos, chunkSize));
    writer.Flush();
  }
  benchmark::DoNotOptimize(htmlBytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_Write)->Arg(4 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

// The floor: find each LF with memchr and hand the line to a callback,
// with no CR handling, escaping or conversion.
void BM_MemchrSplit(benchmark::State& state) {
  const std::string_view log = coloredLog();
  size_t lineBytes = 0;
  const std::function<void(std::string_view)> fn = [&](std::string_view line) { lineBytes += line.size(); };
  for (auto _ : state) {
    const char* pos = log.data();
    const char* end = pos + log.size();
    while (const void* hit = std::memchr(pos, '\n', end - pos)) {
      const char* lf = static_cast<const char*>(hit);
      fn(std::string_view(pos, lf - pos));
      pos = lf + 1;
    }
    if (pos != end) fn(std::string_view(pos, end - pos));
  }
  benchmark::DoNotOptimize(lineBytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_MemchrSplit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace linewriter
