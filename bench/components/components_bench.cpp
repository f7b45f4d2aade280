// Rendering the four screens into a reused string-backed writer: time per
// render and heap allocations per render (counted by a replaced operator new).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "components/config.h"
#include "components/done.h"
#include "components/install.h"

namespace {

std::atomic<long long> allocations{0};

/// Appends to a string whose capacity survives clear(), so the writer itself
/// stops allocating after the first render.
class StringWriter : public core::Writer {
 public:
  core::Status write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

void renderScreen(benchmark::State& state, const components::Component& page) {
  StringWriter out;
  long long before = 0;
  for (auto _ : state) {
    out.text.clear();
    if (state.iterations() == 1) before = allocations.load();
    auto status = page.render(std::stop_token{}, out);
    if (!status) state.SkipWithError(status.error().message().c_str());
    benchmark::DoNotOptimize(out.text.data());
  }
  // Counted from the second render on: the first fills the pool and the string.
  long long counted = allocations.load() - before;
  state.counters["allocs/render"] =
      state.iterations() > 1 ? static_cast<double>(counted) / static_cast<double>(state.iterations() - 1) : 0;
  state.counters["bytes"] = static_cast<double>(out.text.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.text.size()));
}

void BM_Welcome(benchmark::State& state) { renderScreen(state, components::WelcomePage("install")); }
void BM_Configure(benchmark::State& state) { renderScreen(state, components::ConfigurePage()); }
void BM_Install(benchmark::State& state) { renderScreen(state, components::InstallPage()); }
void BM_Done(benchmark::State& state) { renderScreen(state, components::DonePage()); }

// Building the component and rendering it once, as a page route does per request.
void BM_ConfigureBuildAndRender(benchmark::State& state) {
  StringWriter out;
  for (auto _ : state) {
    out.text.clear();
    auto status = components::ConfigurePage().render(std::stop_token{}, out);
    if (!status) state.SkipWithError(status.error().message().c_str());
    benchmark::DoNotOptimize(out.text.data());
  }
}

BENCHMARK(BM_Welcome);
BENCHMARK(BM_Configure);
BENCHMARK(BM_Install);
BENCHMARK(BM_Done);
BENCHMARK(BM_ConfigureBuildAndRender);

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
