// The machine's hot paths: every page request asks canFire and currentState,
// every button press fires, and the page-load hook lists the allowed events.
#include "state/machine.h"

#include <benchmark/benchmark.h>

namespace {

// exit -> configure -> exit, over and over: each fire is a real transition.
void BM_FireAndCurrentState(benchmark::State& bench) {
  state::StateMachine machine([](std::stop_token, const state::Transition&) {});
  if (!machine.fire({}, "cancel", {})) bench.SkipWithError("cannot reach exit");
  for (auto _ : bench) {
    auto toConfigure = machine.fire({}, "start_reconfigure", {});
    benchmark::DoNotOptimize(toConfigure);
    benchmark::DoNotOptimize(machine.currentState());
    auto toExit = machine.fire({}, "cancel", {});
    benchmark::DoNotOptimize(toExit);
    benchmark::DoNotOptimize(machine.currentState());
  }
  bench.SetItemsProcessed(2 * bench.iterations());
}
BENCHMARK(BM_FireAndCurrentState);

// Shared by the benchmark's threads, as the page requests share the machine.
void BM_CanFire(benchmark::State& bench) {
  static state::StateMachine machine([](std::stop_token, const state::Transition&) {});
  for (auto _ : bench) {
    benchmark::DoNotOptimize(machine.canFire("next_configure"));
    benchmark::DoNotOptimize(machine.canFire("finish"));
  }
  bench.SetItemsProcessed(2 * bench.iterations());
}
BENCHMARK(BM_CanFire);
BENCHMARK(BM_CanFire)->Threads(2);

void BM_CurrentState(benchmark::State& bench) {
  static state::StateMachine machine([](std::stop_token, const state::Transition&) {});
  for (auto _ : bench) benchmark::DoNotOptimize(machine.currentState());
}
BENCHMARK(BM_CurrentState);
BENCHMARK(BM_CurrentState)->Threads(2);

void BM_AllowedEvents(benchmark::State& bench) {
  state::StateMachine machine([](std::stop_token, const state::Transition&) {});
  for (auto _ : bench) benchmark::DoNotOptimize(machine.allowedEvents());
}
BENCHMARK(BM_AllowedEvents);

}  // namespace
