// One page request through the application's router (request logger and
// recoverer around the routes), and decoding of a Configuration form.
#include <benchmark/benchmark.h>

#include "http/form.h"
#include "http/middleware.h"
#include "http/router.h"

namespace {

// The router as the application builds it, logging into a sink that drops
// every line, so only formatting is measured.
struct PageRouter {
  // The logger's sink only touches each line's pointer, so the line is formatted in full but never
  // written anywhere.
  PageRouter() : logger([](std::string_view line) { benchmark::DoNotOptimize(line.data()); }) {
    router.use(http::requestLogger(logger));
    router.use(http::recoverer());
    // The route captures the {desired} segment and writes it back, so each request pays for
    // pattern matching and a parameter lookup.
    router.post("/fsm/go/{desired}", [](http::Response& res, http::Request& req) {
      (void)res.write("<div>screen for ");
      (void)res.write(req.param("desired"));
      (void)res.write("</div>");
    });
    router.get("/initial", [](http::Response& res, http::Request&) { (void)res.write("<div>welcome</div>"); });
    // Any path that matches neither route, such as the hashed asset path in BM_ServeNotFound, gets
    // this handler's body.
    router.notFound([](http::Response& res, http::Request&) { (void)res.write("/* asset */"); });
  }
  // Declared before router, so it is constructed before the router and destroyed after it.
  logging::Logger logger;
  http::Router router;
};

void serveRepeatedly(benchmark::State& state, const char* method, const char* target) {
  PageRouter page;
  http::Request request;
  request.method = method;
  request.target = target;
  request.host = "wails.localhost";
  request.remoteAddr = "192.0.2.1:5000";
  for (auto _ : state) {
    // The same request is served every pass, so its parameters are cleared to start each pass as a
    // fresh request would.
    request.params.clear();
    // A new response each pass keeps the body from growing across iterations.
    http::Response response;
    page.router.serve(response, request);
    benchmark::DoNotOptimize(response.body().data());
  }
}

void BM_ServeParameterRoute(benchmark::State& state) { serveRepeatedly(state, "POST", "/fsm/go/next_configure"); }
BENCHMARK(BM_ServeParameterRoute);

void BM_ServeNotFound(benchmark::State& state) { serveRepeatedly(state, "GET", "/assets/index-57400c8e.js"); }
BENCHMARK(BM_ServeNotFound);

void BM_ParseConfigurationForm(benchmark::State& state) {
  http::Request request;
  request.method = "POST";
  request.target = "/fsm/go/next_install";
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  // The form Content-Type makes the body count, and its %2C, %2F and %3A escapes exercise
  // percent-decoding; the target carries no query.
  request.body =
      "token=1.0.0%2CeyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJhZ2VudCJ9.c2lnbmF0dXJl"
      "&backend-url=https%3A%2F%2Fbackend.example.com%3A8443%2Fapi&edr=on&extension=on";
  for (auto _ : state) {
    auto form = http::parseForm(request);
    benchmark::DoNotOptimize(form);
  }
}
BENCHMARK(BM_ParseConfigurationForm);

}  // namespace
