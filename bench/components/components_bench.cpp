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

/// Times `renderOnce` and counts its heap allocations. One render before the
/// loop fills the buffer pool and the writer's string.
template <typename RenderOnce>
void measure(benchmark::State& state, RenderOnce renderOnce) {
  StringWriter out;
  renderOnce(out);
  long long before = allocations.load();
  for (auto _ : state) {
    out.text.clear();
    auto status = renderOnce(out);
    if (!status) state.SkipWithError(status.error().message().c_str());
    benchmark::DoNotOptimize(out.text.data());
  }
  state.counters["allocs/render"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(out.text.size());
}

void renderScreen(benchmark::State& state, const components::Component& page) {
  measure(state, [&](StringWriter& out) { return page.render(std::stop_token{}, out); });
}

void BM_Welcome(benchmark::State& state) { renderScreen(state, components::WelcomePage("install")); }
void BM_Configure(benchmark::State& state) { renderScreen(state, components::ConfigurePage()); }
void BM_Install(benchmark::State& state) { renderScreen(state, components::InstallPage()); }
void BM_Done(benchmark::State& state) { renderScreen(state, components::DonePage()); }

// Building the component and rendering it once, as a page route does per request.
void BM_ConfigureBuildAndRender(benchmark::State& state) {
  measure(state, [](StringWriter& out) { return components::ConfigurePage().render(std::stop_token{}, out); });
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
