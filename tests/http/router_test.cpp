/*
 * Tests the Router: matching methods and path patterns with {name} parameters, the 405 and 404
 * answers it makes itself, the not-found fallback, the order in which middleware wraps handlers,
 * the checks made while routes are set up, and serving from several threads at once. Each request
 * is served into a fresh Response, and the status, body and Allow header it ends with are what the
 * cases compare.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace http {
namespace {

// A fresh Request and Response per call, so concurrent calls share only the router.
Response serve(Router& router, std::string method, std::string target) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  Response response;
  router.serve(response, request);
  return response;
}

// The page's two routes, with handlers that name themselves in the body.
class PageRouter : public ::testing::Test {
 protected:
  // The not-found handler answers 200 with "asset", so the cases can tell the fallback from the
  // router's own 405.
  PageRouter() {
    router.post("/fsm/go/{desired}", [](Response& res, Request& req) {
      (void)res.write("go:" + std::string(req.param("desired")));
    });
    router.get("/initial", [](Response& res, Request&) { (void)res.write("initial"); });
    router.notFound([](Response& res, Request&) { (void)res.write("asset"); });
  }
  Router router;
};

struct Case {
  const char* method;
  const char* target;
  int status;
  const char* allow;  // nullptr: no "Allow" header
  const char* body;
};

// Matching is exact and case-sensitive on the raw path: a parameter takes one non-empty segment
// without decoding, and trailing slashes, doubled slashes or a missing leading slash fall through
// to not-found. A standard method on a known path gives 405 with Allow; an unknown or lower-case
// method gives 405 without Allow on any path, even one no route takes.
TEST_F(PageRouter, AnswersEveryKindOfRequest) {
  const Case cases[] = {
      {"GET", "/initial", 200, nullptr, "initial"},
      {"GET", "/initial?x=1", 200, nullptr, "initial"},
      {"POST", "/fsm/go/next_configure", 200, nullptr, "go:next_configure"},
      {"POST", "/fsm/go/next%2Fx?y=2", 200, nullptr, "go:next%2Fx"},  // raw, not decoded
      // A known path asked with another standard method.
      {"POST", "/initial", 405, "GET", ""},
      {"HEAD", "/initial", 405, "GET", ""},
      {"GET", "/fsm/go/next_configure", 405, "POST", ""},
      {"DELETE", "/fsm/go/x", 405, "POST", ""},
      // Methods outside the standard nine, on any path.
      {"BREW", "/initial", 405, nullptr, ""},
      {"get", "/initial", 405, nullptr, ""},
      {"PROPFIND", "/assets/app.js", 405, nullptr, ""},
      // Paths no route takes go to the not-found handler, whatever the method.
      {"GET", "/", 200, nullptr, "asset"},
      {"GET", "/initial/", 200, nullptr, "asset"},
      {"GET", "/INITIAL", 200, nullptr, "asset"},
      {"GET", "//initial", 200, nullptr, "asset"},
      {"POST", "/fsm/go/", 200, nullptr, "asset"},
      {"POST", "/fsm/go", 200, nullptr, "asset"},
      {"POST", "/fsm/go/a/b", 200, nullptr, "asset"},
      {"POST", "/fsm/go/a/", 200, nullptr, "asset"},
      {"PUT", "/fsm/go//", 200, nullptr, "asset"},
      {"GET", "initial", 200, nullptr, "asset"},
      {"GET", "", 200, nullptr, "asset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response res = serve(router, c.method, c.target);
    EXPECT_EQ(res.status(), c.status);
    EXPECT_EQ(res.body(), c.body);
    // Allow must arrive as one header, not one per method.
    if (c.allow == nullptr) {
      EXPECT_FALSE(res.headers.has("Allow"));
    } else {
      EXPECT_EQ(res.headers.values("Allow"), (std::vector<std::string_view>{c.allow}));
    }
  }
}

TEST(Router, DefaultNotFoundIs404WithEmptyBody) {
  Router router;
  router.get("/initial", [](Response& res, Request&) { (void)res.write("x"); });
  Response res = serve(router, "GET", "/missing");
  EXPECT_EQ(res.status(), 404);
  EXPECT_EQ(res.body(), "");
}

// Every method registered on the same pattern is named in a single comma-separated Allow value.
TEST(Router, AllowNamesEveryMethodOfThePattern) {
  Router router;
  router.get("/item/{id}", [](Response&, Request&) {});
  router.handle("PUT", "/item/{id}", [](Response&, Request&) {});
  Response res = serve(router, "DELETE", "/item/7");
  EXPECT_EQ(res.status(), 405);
  EXPECT_EQ(res.headers.values("Allow"), (std::vector<std::string_view>{"GET, PUT"}));
}

// Patterns of different lengths coexist; a path whose segment count no pattern has, like
// /users/42/files, is not found.
TEST(Router, BindsEveryParameterOfTheMatchingRoute) {
  Router router;
  router.get("/users/{id}/files/{name}", [](Response& res, Request& req) {
    (void)res.write(std::string(req.param("id")) + "|" + std::string(req.param("name")));
  });
  router.get("/users/{id}", [](Response& res, Request& req) { (void)res.write(req.param("id")); });
  EXPECT_EQ(serve(router, "GET", "/users/42/files/a.txt").body(), "42|a.txt");
  EXPECT_EQ(serve(router, "GET", "/users/42").body(), "42");
  EXPECT_EQ(serve(router, "GET", "/users/42/files").status(), 404);
}

// use after a route exists, a second route with the same method and pattern, and a pattern without
// a leading slash each throw during setup rather than at serve time.
TEST(Router, RefusesBadSetUp) {
  Router router;
  router.use([](Handler next) { return next; });
  router.get("/a", [](Response&, Request&) {});
  EXPECT_THROW(router.use([](Handler next) { return next; }), std::logic_error);
  EXPECT_THROW(router.get("/a", [](Response&, Request&) {}), std::logic_error);
  EXPECT_THROW(router.get("a", [](Response&, Request&) {}), std::invalid_argument);
}

// Records entry and exit of a named layer into `trace`.
Middleware tracing(std::string name, std::vector<std::string>& trace) {
  // The outer lambda is the Middleware; the Handler it returns records entry and exit around the
  // call to next.
  return [name, &trace](Handler next) -> Handler {
    return [name, &trace, next](Response& res, Request& req) {
      trace.push_back(name + ">");
      next(res, req);
      trace.push_back("<" + name);
    };
  };
}

// Every answer goes through outer, then inner, including the router's own 405s, which call no
// handler and so leave nothing between the inner marks.
TEST(Router, FirstMiddlewareIsOutermostAndWrapsEveryAnswer) {
  std::vector<std::string> trace;
  Router router;
  router.use(tracing("outer", trace));
  router.use(tracing("inner", trace));
  router.get("/initial", [&](Response&, Request&) { trace.push_back("route"); });
  router.notFound([&](Response&, Request&) { trace.push_back("asset"); });

  const std::vector<std::string> routed = {"outer>", "inner>", "route", "<inner", "<outer"};
  const std::vector<std::string> wrapped = {"outer>", "inner>", "<inner", "<outer"};
  const std::vector<std::string> asset = {"outer>", "inner>", "asset", "<inner", "<outer"};

  serve(router, "GET", "/initial");
  EXPECT_EQ(trace, routed);
  trace.clear();
  EXPECT_EQ(serve(router, "POST", "/initial").status(), 405);
  EXPECT_EQ(trace, wrapped);
  trace.clear();
  EXPECT_EQ(serve(router, "BREW", "/x").status(), 405);
  EXPECT_EQ(trace, wrapped);
  trace.clear();
  serve(router, "GET", "/index.html");
  EXPECT_EQ(trace, asset);
}

// The chain is built even when no route exists, so the fallback is still wrapped.
TEST(Router, MiddlewareWrapsTheNotFoundHandlerEvenWithoutRoutes) {
  std::vector<std::string> trace;
  Router router;
  router.use(tracing("log", trace));
  router.notFound([&](Response& res, Request&) { (void)res.write("asset"); });
  EXPECT_EQ(serve(router, "GET", "/").body(), "asset");
  EXPECT_EQ(trace, (std::vector<std::string>{"log>", "<log"}));
}

// Four threads each send 200 requests with distinct events; any body that differs from the
// thread's own event counts as wrong, so parameter state leaking between requests would show.
TEST(Router, ServesConcurrently) {
  Router router;
  router.use([](Handler next) { return next; });
  router.post("/fsm/go/{desired}", [](Response& res, Request& req) { (void)res.write(req.param("desired")); });
  std::vector<std::jthread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string event = "e" + std::to_string(t) + "_" + std::to_string(i);
        if (serve(router, "POST", "/fsm/go/" + event).body() != event) ++wrong[t];
      }
    });
  }
  // Clearing the vector joins every jthread before the counts are read.
  threads.clear();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace http
