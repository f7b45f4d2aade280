// Fuzzes the router's path matching and parameter extraction with the
// program's two routes and a not-found handler. Each request gets exactly one
// answer (a route, 405 or the not-found handler), the one a plain reading of
// the routing rules predicts; `desired` is never empty and never holds '/'.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "http/router.h"

namespace {

using fuzz::check;

// Which handler answered; None means the router answered on its own, which the checks below tie to
// status 405.
enum class Answer { None, Transition, Initial, MethodNotAllowed, NotFound };

struct Outcome {
  Answer answer = Answer::None;
  // Counts every handler call, so a request answered twice shows up even though answer keeps only
  // the last one.
  int answers = 0;
  std::string desired;
};

// The routes as the application registers them, with handlers that record.
struct Fixture {
  Outcome outcome;
  int middlewareCalls = 0;
  http::Router router;

  Fixture() {
    // The middleware only counts and passes on, so each request must go through it exactly once,
    // whatever answers, the not-found handler and 405 included.
    router.use([this](http::Handler next) {
      return [this, next](http::Response& res, http::Request& req) {
        ++middlewareCalls;
        next(res, req);
      };
    });
    router.post("/fsm/go/{desired}", [this](http::Response&, http::Request& req) {
      note(Answer::Transition);
      outcome.desired = std::string(req.param("desired"));
    });
    router.get("/initial", [this](http::Response&, http::Request&) { note(Answer::Initial); });
    // The not-found handler writes 404 itself, so the 404 check below sees this handler's effect.
    router.notFound([this](http::Response& res, http::Request&) {
      note(Answer::NotFound);
      res.writeHeader(404);
    });
  }

  void note(Answer answer) {
    outcome.answer = answer;
    ++outcome.answers;
  }
};

// The nine standard HTTP method names, matched case-sensitively: "get" is not one of them.
bool standard(std::string_view method) {
  for (std::string_view m : {"CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", "TRACE"}) {
    if (m == method) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Allocated once and never freed, so the fixture lasts the whole run; outcome and
  // middlewareCalls are reset for each input below.
  static Fixture* fixture = new Fixture;  // built once; routing keeps no state
  FuzzedDataProvider input(data, size);
  // Routed methods, a lower-case one, an unknown one and the empty name, so both sides of the
  // standard-method branch are reached.
  static const char* const methods[] = {"GET", "POST", "PUT", "HEAD", "get", "BREW", ""};
  // Prefixes near the routes steer inputs toward them: "/fsm/go" needs the rest of the input to
  // supply the slash, and "" gives a target without a leading slash.
  static const char* const prefixes[] = {"/fsm/go/", "/initial", "/fsm/go", "/", ""};

  http::Request request;
  request.method = input.ConsumeBool() ? methods[input.ConsumeIntegralInRange<size_t>(0, std::size(methods) - 1)]
                                       : input.ConsumeRandomLengthString(16);
  request.target = prefixes[input.ConsumeIntegralInRange<size_t>(0, std::size(prefixes) - 1)];
  // The remaining bytes complete the target: "/fsm/go/" followed by "abc" makes /fsm/go/abc.
  request.target += input.ConsumeRemainingBytesAsString();

  fixture->outcome = {};
  fixture->middlewareCalls = 0;
  http::Response response;
  fixture->router.serve(response, request);
  const Outcome& got = fixture->outcome;

  check(fixture->middlewareCalls == 1, "the middleware wraps every request once");
  check(got.answers <= 1, "at most one handler answers");
  // A handler that ran and status 405 exclude each other: the route handlers write no status and
  // the not-found handler writes 404.
  check((got.answer == Answer::None) == (response.status() == 405), "405 exactly when no handler ran");
  check(response.headers.values("Allow").size() <= 1, "at most one Allow header");

  // What the rules predict for this request.
  std::string_view path = request.path();
  constexpr std::string_view fsm = "/fsm/go/";
  // For the path /fsm/go/abc the segment is "abc"; for /fsm/go or /fsm/go/ it is empty, so neither
  // is a transition.
  std::string_view segment = path.starts_with(fsm) ? path.substr(fsm.size()) : std::string_view{};
  // /fsm/go/a/b has a '/' in its segment, so it is expected to be not found rather than matched.
  const bool isTransition = !segment.empty() && segment.find('/') == std::string_view::npos;
  const bool isInitial = path == "/initial";

  // The method is judged before the path: an unknown method on any path, even an unrouted one,
  // gets 405 without Allow.
  if (!standard(request.method)) {
    check(got.answer == Answer::None && !response.headers.has("Allow"), "an unknown method gets 405 without Allow");
  } else if (isTransition) {
    if (request.method == "POST") {
      check(got.answer == Answer::Transition, "POST /fsm/go/<segment> reaches the transition route");
      check(got.desired == segment, "desired is the raw segment");
      check(!got.desired.empty() && got.desired.find('/') == std::string::npos, "desired is one non-empty segment");
      check(request.params.size() == 1, "one parameter is extracted");
    } else {
      // A standard method other than POST on a transition path gets 405 naming the one method
      // registered there.
      check(got.answer == Answer::None && response.headers.get("Allow") == "POST", "405 with Allow: POST");
    }
  } else if (isInitial) {
    if (request.method == "GET") {
      check(got.answer == Answer::Initial && request.params.empty(), "GET /initial reaches its route");
    } else {
      check(got.answer == Answer::None && response.headers.get("Allow") == "GET", "405 with Allow: GET");
    }
  } else {
    // Every remaining path, with any standard method, reaches the not-found handler.
    check(got.answer == Answer::NotFound && response.status() == 404, "every other path is not found");
    check(request.params.empty(), "no parameter for an unrouted path");
  }
  return 0;
}
