// Whole page requests through the App's router: request logger, recoverer,
// route, state machine, notification on the bus and the rendered screen.
// Both log outputs go to /dev/null while a benchmark runs, so their cost is
// measured up to the write itself. No listener is subscribed: the bus makes
// the page's JSON copy of each notification but starts no thread.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/app.h"
#include "http/message.h"
#include "shell/backend.h"
#include "state/machine.h"

namespace {

/// A backend that drops what it would send to the page.
class DiscardingBackend : public shell::Backend {
 public:
  DiscardingBackend() : Backend(shell::Options{}) {}
  core::Status run() override { return {}; }

 protected:
  void deliverToPage(std::string message) override { benchmark::DoNotOptimize(message); }
  void endRunLoop() override {}
};

/// Points stdout and stderr at /dev/null until destroyed.
class SilencedOutput {
 public:
  SilencedOutput() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    savedOut_ = ::dup(1);
    savedErr_ = ::dup(2);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(null);
  }
  ~SilencedOutput() {
    std::fflush(nullptr);
    ::dup2(savedOut_, 1);
    ::dup2(savedErr_, 2);
    ::close(savedOut_);
    ::close(savedErr_);
  }

 private:
  int savedOut_;
  int savedErr_;
};

constexpr std::string_view configurationBody =
    "token=1.0.0%2C0123456789abcdef0123456789abcdef0123456789abcdef012345"
    "&backend-url=https%3A%2F%2Fbackend.example&edr=on";

http::Request request(std::string method, std::string target, std::string_view body = {}) {
  http::Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.host = "installer.local";
  req.remoteAddr = "192.0.2.7:50123";
  req.body = std::string(body);
  if (!body.empty()) req.headers.set("Content-Type", "application/x-www-form-urlencoded");
  return req;
}

/// A machine announcing on a discarding bus, and an App around it.
struct Wizard {
  std::shared_ptr<DiscardingBackend> backend = std::make_shared<DiscardingBackend>();
  state::StateMachine machine{state::onEnterState};
  app::App app = app::newAppWith(machine);

  Wizard() { shell::setApplicationContext(backend->context()); }
  ~Wizard() { shell::setApplicationContext({}); }

  /// Serves a copy of `templateRequest`, as each real request is new.
  int serve(const http::Request& templateRequest) {
    http::Request req = templateRequest;
    http::Response response;
    app.Router->serve(response, req);
    benchmark::DoNotOptimize(response.body().data());
    return response.status();
  }
};

void BM_GetInitial(benchmark::State& bench) {
  Wizard wizard;
  const http::Request initial = request("GET", "/initial");
  SilencedOutput silenced;
  for (auto _ : bench) wizard.serve(initial);
}
BENCHMARK(BM_GetInitial);

// Serves `cycle` round and round: every request fires a real transition.
void runCycle(benchmark::State& bench, Wizard& wizard, const std::vector<http::Request>& cycle) {
  SilencedOutput silenced;
  size_t next = 0;
  for (auto _ : bench) {
    if (wizard.serve(cycle[next]) != 200) {
      bench.SkipWithError("a request failed");
      break;
    }
    next = (next + 1) % cycle.size();
  }
}

// exit -> configure -> exit, both posted with the Configuration form.
void BM_PostTransitionWithForm(benchmark::State& bench) {
  Wizard wizard;
  if (!wizard.machine.fire({}, "cancel", {})) bench.SkipWithError("cannot reach exit");
  runCycle(bench, wizard,
           {request("POST", "/fsm/go/start_reconfigure", configurationBody),
            request("POST", "/fsm/go/cancel", configurationBody)});
}
BENCHMARK(BM_PostTransitionWithForm);

// configure -> install -> done -> exit -> configure: next_install with the
// form, the others as the page posts them (next_done and finish carry no body).
void BM_PostWizardCycle(benchmark::State& bench) {
  Wizard wizard;
  if (!wizard.machine.fire({}, "next_configure", {})) bench.SkipWithError("cannot reach configure");
  runCycle(bench, wizard,
           {request("POST", "/fsm/go/next_install", configurationBody), request("POST", "/fsm/go/next_done"),
            request("POST", "/fsm/go/finish"), request("POST", "/fsm/go/start_reconfigure", configurationBody)});
}
BENCHMARK(BM_PostWizardCycle);

// An event that may not fire: no decoding, no transition, two log entries.
void BM_PostRefused(benchmark::State& bench) {
  Wizard wizard;
  runCycle(bench, wizard, {request("POST", "/fsm/go/finish", configurationBody)});
}
BENCHMARK(BM_PostRefused);

}  // namespace
