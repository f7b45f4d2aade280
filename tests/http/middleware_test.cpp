/*
 * Tests the request-logging and recovering middleware, together with the duration text used in log
 * lines. A Router is built with the logger outside the recoverer, so every request, even one whose
 * handler throws, yields exactly one log line, and a throw becomes a bare 500. Without a recoverer
 * the logger still writes its line and lets the exception through.
 */
#include "http/middleware.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace http {
namespace {

using namespace std::chrono_literals;

// Units step from ns to µs (U+00B5) to ms below one second; from one second up the text is hours,
// minutes and seconds, the fraction losing trailing zeros and hours and minutes appearing only
// once reached. The extremes cover the signed 64-bit range: the minimum prints a magnitude of
// 9223372036854775808 ns, one more than the maximum.
TEST(FormatDuration, PrintsLikeGo) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {850us, "850\u00b5s"},
      {999999ns, "999.999\u00b5s"},
      {1ms, "1ms"},
      {1200us, "1.2ms"},
      {12345678ns, "12.345678ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {2500ms, "2.5s"},
      {1000000001ns, "1.000000001s"},
      {59s, "59s"},
      {90s, "1m30s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3s + 4005006ns, "1h2m3.004005006s"},
      {-1500ms, "-1.5s"},
      {-850us, "-850\u00b5s"},
      {std::chrono::nanoseconds::min(), "-2562047h47m16.854775808s"},
      {std::chrono::nanoseconds::max(), "2562047h47m16.854775807s"},
  };
  for (const auto& [duration, text] : cases) {
    EXPECT_EQ(formatDuration(duration), text) << duration.count() << "ns";
  }
}

// A router as the application builds it: the request logger outside the
// recoverer, writing into `lines`.
class Layers : public ::testing::Test {
 protected:
  Layers()
      : logger([this](std::string_view line) {
          std::lock_guard lock(mu);
          lines.emplace_back(line);
        }) {
    // The logger is added first, so it wraps the recoverer and logs the 500 that the recoverer
    // sets.
    router.use(requestLogger(logger));
    router.use(recoverer());
    // /initial writes half a body and a header before throwing; /odd throws a value that is not an
    // exception class.
    router.post("/fsm/go/{desired}", [](Response& res, Request& req) { (void)res.write(req.param("desired")); });
    router.get("/initial", [](Response& res, Request&) {
      res.headers.set("Content-Type", "text/html");
      (void)res.write("half a screen");
      throw std::runtime_error("render exploded");
    });
    router.get("/odd", [](Response&, Request&) { throw 42; });
  }

  // host and remoteAddr feed the URL and the "from" field of the log line, as the format check
  // expects.
  Response serve(std::string method, std::string target) {
    Request request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.host = "wails.localhost";
    request.remoteAddr = "192.0.2.1:5000";
    Response response;
    router.serve(response, request);
    return response;
  }

  std::mutex mu;
  std::vector<std::string> lines;
  logging::Logger logger;
  Router router;
};

TEST_F(Layers, LogsOneLineInTheRequestLogFormat) {
  serve("POST", "/fsm/go/next_configure?x=1");
  ASSERT_EQ(lines.size(), 1u);
  // Date, time and elapsed time vary, so the pattern fixes only their shape; 14B is the length of
  // "next_configure", the route's whole body.
  const std::regex format(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "POST http://wails\.localhost/fsm/go/next_configure\?x=1 HTTP/1\.1")"
      R"( from 192\.0\.2\.1:5000 - 200 14B in \d+(\.\d+)?(ns|µs|ms|s)\n$)");
  EXPECT_TRUE(std::regex_match(lines[0], format)) << lines[0];
}

// Answers the router makes itself, 405 for a wrong or unknown method and 404 from the default
// not-found handler, still pass through the logger.
TEST_F(Layers, LogsRouterAnswersWithThreeDigitStatus) {
  serve("GET", "/fsm/go/x");
  serve("BREW", "/initial");
  serve("GET", "/missing");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"GET http://wails.localhost/fsm/go/x HTTP/1.1\" from 192.0.2.1:5000 - 405 0B in "),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(" - 405 0B in "), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" - 404 0B in "), std::string::npos) << lines[2];
}

TEST_F(Layers, RecoveredPanicAnswers500AndTheProcessGoesOn) {
  testing::internal::CaptureStderr();
  Response failed = serve("GET", "/initial");
  Response odd = serve("GET", "/odd");
  std::string stderrText = testing::internal::GetCapturedStderr();

  // Recovery discards the half-written body and the Content-Type the handler set, leaving an empty
  // 500.
  for (const Response* res : {&failed, &odd}) {
    EXPECT_EQ(res->status(), 500);
    EXPECT_EQ(res->body(), "");
    EXPECT_TRUE(res->headers.fields().empty());
  }
  EXPECT_NE(stderrText.find("panic: render exploded\n"), std::string::npos) << stderrText;
  // A thrown value that is not an exception is reported as "unknown exception".
  EXPECT_NE(stderrText.find("panic: unknown exception\n"), std::string::npos) << stderrText;

  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"GET http://wails.localhost/initial HTTP/1.1\" from 192.0.2.1:5000 - 500 0B in "),
            std::string::npos)
      << lines[0];

  // The router keeps serving after a recovered throw.
  Response later = serve("POST", "/fsm/go/next_install");
  EXPECT_EQ(later.status(), 200);
  EXPECT_EQ(later.body(), "next_install");
}

// The not-found handler also sits inside the middleware, so its throw is recovered and logged like
// a route's.
TEST_F(Layers, RecoversPanicsOfTheNotFoundHandler) {
  router.notFound([](Response&, Request&) { throw std::out_of_range("no such asset"); });
  testing::internal::CaptureStderr();
  Response res = serve("GET", "/assets/index.css");
  std::string stderrText = testing::internal::GetCapturedStderr();
  EXPECT_EQ(res.status(), 500);
  EXPECT_NE(stderrText.find("panic: no such asset"), std::string::npos);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" - 500 0B in "), std::string::npos) << lines[0];
}

// With no recoverer, the 503 set before the throw is what the logger records, and the exception
// still reaches the caller.
TEST(RequestLogger, LogsAndRethrowsWhenNothingRecovers) {
  std::vector<std::string> lines;
  logging::Logger logger([&](std::string_view line) { lines.emplace_back(line); });
  Router router;
  router.use(requestLogger(logger));
  router.get("/boom", [](Response& res, Request&) {
    res.writeHeader(503);
    throw std::runtime_error("boom");
  });
  Request request;
  request.method = "GET";
  request.target = "/boom";
  Response response;
  EXPECT_THROW(router.serve(response, request), std::runtime_error);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" - 503 0B in "), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace http
