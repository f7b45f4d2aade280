// Throughput of the two streams the installation drives: a download read in
// the caller's chunks, and a child's output copied through the pipe.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "platform/http_client.h"
#include "platform/process.h"

namespace {

constexpr size_t bodySize = 32 << 20;

void downloadThroughput(benchmark::State& state) {
  // Exempts the loopback server from any proxy named in the environment, for a client that reads
  // no_proxy.
  setenv("no_proxy", "127.0.0.1", 1);
  std::string body(bodySize, 'x');
  httplib::Server server;
  server.Get("/body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  // The server listens on its own thread so that this thread can send requests to it.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });

  auto request = platform::newRequest("GET", "http://127.0.0.1:" + std::to_string(port) + "/body");
  // Each read fills at most this many bytes, 1 KiB or 32 KiB as set by the benchmark's argument.
  std::string buffer(static_cast<size_t>(state.range(0)), '\0');
  for (auto _ : state) {
    auto response = platform::send(*request, {});
    if (!response) {
      state.SkipWithError(response.error().message().c_str());
      break;
    }
    size_t total = 0;
    // Reads until the body reports its end or an error; bytes from a read that ends the loop are
    // still counted.
    for (;;) {
      platform::ReadResult r = (*response)->body().read(buffer);
      total += r.count;
      if (r.end || r.error) break;
    }
    benchmark::DoNotOptimize(total);
  }
  // Throughput assumes every iteration received the whole 32 MiB body.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodySize));
  // Stopping first makes listen_after_bind return, so the thread can be joined.
  server.stop();
  thread.join();
}
BENCHMARK(downloadThroughput)->Arg(1 << 10)->Arg(32 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

void processOutputThroughput(benchmark::State& state) {
  // The child writes exactly bodySize zero bytes to its output, which runProcess hands over in
  // chunks.
  platform::Command command{"head", {"-c", std::to_string(bodySize), "/dev/zero"}};
  for (auto _ : state) {
    size_t total = 0;
    auto result = platform::runProcess(command, [&](std::string_view chunk) { total += chunk.size(); }, {});
    if (!result) state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodySize));
}
BENCHMARK(processOutputThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
