// The application object: its state right after construction, its hooks,
// Greet, and the router's two middleware layers around routes and assets.
#include <regex>
#include <stdexcept>

#include "app_fixture.h"
#include "components/config.h"
#include "shell/assets.h"

namespace app_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Checks the App through its fixture. A fresh App holds no shell context, points at the fixture's
// machine in the welcome state, and answers both page routes. Greet splices the name in verbatim.
// The dom-ready hook logs the state with its available events, and the close hooks neither refuse
// nor print. PageRequests wraps the embedded-file handler in the App's asset middleware. It checks
// that each request writes exactly one request-log line on stdout, and that a throwing route or
// asset handler yields an empty 500 without breaking later requests.
class AppObject : public AppFixture {
 protected:
  LogCapture log;
};

TEST_F(AppObject, StartsWithoutContextInWelcomeAndAnswersBothRoutes) {
  // A fresh App has no context until the startup hook stores one, and sm must be the fixture's own
  // machine rather than a private one.
  EXPECT_TRUE(app.ctx.empty());
  EXPECT_EQ(app.sm, &machine);
  EXPECT_EQ(machine.currentState(), "welcome");

  ::testing::internal::CaptureStdout();
  // Both requests pass through the request logger, which prints to stdout; the capture keeps those
  // lines out of the test output and is then discarded.
  http::Response initial = getInitial();
  // post fires next_configure, so the answer is the Configure screen rendered for the state just
  // entered.
  http::Response transition = post("next_configure");
  ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(initial.status(), 200);
  EXPECT_EQ(initial.body(), rendered(components::WelcomePage("install")));
  EXPECT_EQ(transition.status(), 200);
  EXPECT_EQ(transition.body(), rendered(components::ConfigurePage()));
}

TEST(Greet, PutsTheNameInPlaceUnchanged) {
  struct Case {
    std::string name;
    std::string greeting;
  };
  // The cases show the name is neither trimmed, escaped nor read as a format string. An empty name
  // leaves "Hello ," and " x " keeps both spaces, giving two spaces after Hello.
  const Case cases[] = {
      {"Ann", "Hello Ann, It's show time!"},
      {"", "Hello , It's show time!"},
      {" x ", "Hello  x , It's show time!"},
      {"<b>", "Hello <b>, It's show time!"},
      {"%s {}", "Hello %s {}, It's show time!"},
  };
  // Greet runs on a const App built outside the fixture, so it needs neither machine nor context.
  const app::App application;
  for (const Case& c : cases) EXPECT_EQ(application.Greet(c.name), c.greeting) << c.name;
}

TEST_F(AppObject, DomReadyLogsTheStateAndItsEvents) {
  // The hook gets an empty context, yet its single entry still names the machine's state and
  // events.
  app.domReady({});
  std::vector<std::string> entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(startsWith(entries[0], "INFO dom is ready fsm=welcome available=\"[")) << entries[0];
  // The available list has no fixed order, so only membership is compared; welcome offers these
  // five events.
  EXPECT_THAT(availableIn(entries[0]),
              UnorderedElementsAre("cancel", "next_configure", "start_reconfigure", "start_uninstall", "start_update"));
}

TEST_F(AppObject, ClosingIsNeverRefusedAndShutdownSaysNothing) {
  // false from beforeClose lets the window close.
  EXPECT_FALSE(app.beforeClose(backend->context()));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Shutdown must print nothing on either stream and write no log entry.
  app.shutdown(backend->context());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(log.entries(), IsEmpty());
}

/// The shell's handler for every page request: the router with the
/// embedded files behind it.
class PageRequests : public AppObject {
 protected:
  // The router sits in front of the embedded-file handler built with an empty prefix; requests the
  // router does not take fall through to the files.
  PageRequests() : handler(app.assetMiddleware(shell::assetHandler(testAssets, ""))) {}

  /// Serves one request and returns the line the request logger wrote.
  std::string served(http::Request req, http::Response& response) {
    ::testing::internal::CaptureStdout();
    // The handler fills the response in place; the captured stdout is the request logger's single
    // line.
    handler(response, req);
    return ::testing::internal::GetCapturedStdout();
  }

  http::Handler handler;
};

TEST_F(PageRequests, EveryRequestWritesOneRequestLine) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    size_t bytes;
  };
  // Expected sizes come from the embedded files: index 1 is the stylesheet and index 0 is the
  // document served for "/". A query string does not change the file. Refused methods give 405
  // with an empty body, logged as 0B.
  const Case cases[] = {
      {"GET", "/assets/index-d7badb74.css", 200, testFiles[1].data.size()},
      {"GET", "/assets/index-d7badb74.css?v=2", 200, testFiles[1].data.size()},
      {"GET", "/", 200, testFiles[0].data.size()},
      {"GET", "/assets/missing.js", 404, 0},
      {"GET", "/initial", 200, rendered(components::WelcomePage("install")).size()},
      {"GET", "/fsm/go/next_configure", 405, 0},
      {"BREW", "/", 405, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    http::Response response;
    std::string line = served(request(c.method, c.target), response);
    EXPECT_EQ(response.status(), c.status);
    EXPECT_EQ(response.body().size(), c.bytes);
    // Prefix, quoted request, address, three-digit status, size, duration.
    std::regex expected("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} \"" + c.method + " http://installer\\.local" +
                        std::regex_replace(c.target, std::regex("[.?]"), "\\$&") +
                        " HTTP/1\\.1\" from 192\\.0\\.2\\.7:50123 - " + std::to_string(c.status) + " " +
                        std::to_string(c.bytes) + "B in [0-9.]+(ns|µs|ms|s)\n");
    // regex_replace escapes "." and "?" so they match literally. For example,
    // "/assets/index-d7badb74.css?v=2" becomes "/assets/index-d7badb74\.css\?v=2". The host and
    // client address are those the fixture's request() builds.
    EXPECT_TRUE(std::regex_match(line, expected)) << line;
  }
}

TEST_F(PageRequests, AFaultBecomesAnEmpty500AndLaterRequestsAreServed) {
  // The route writes a header and part of a body before throwing; the 500 answer must drop both.
  app.Router->get("/boom", [](http::Response& response, http::Request&) {
    response.headers.set("X-Half", "done");
    (void)response.write("half a page");
    throw std::runtime_error("route went wrong");
  });
  // The test expects this to change what the already-built handler falls through to, so asset
  // paths reach the throwing lambda.
  app.assetMiddleware([](http::Response&, http::Request&) { throw std::runtime_error("asset went wrong"); });
  struct Case {
    std::string target;
    std::string fault;
  };
  const Case cases[] = {{"/boom", "route went wrong"}, {"/assets/index-d7badb74.css", "asset went wrong"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    http::Response response;
    ::testing::internal::CaptureStderr();
    std::string line = served(request("GET", c.target), response);
    std::string stderrText = ::testing::internal::GetCapturedStderr();

    // The fault text goes to stderr, while the request line still records 500 and 0B.
    EXPECT_EQ(response.status(), 500);
    EXPECT_EQ(response.body(), "");
    EXPECT_FALSE(response.headers.has("X-Half"));
    EXPECT_THAT(stderrText, HasSubstr(c.fault));
    EXPECT_THAT(line, HasSubstr("\"GET http://installer.local" + c.target + " HTTP/1.1\""));
    EXPECT_THAT(line, HasSubstr(" - 500 0B in "));

    // A later request through the same handler must succeed, so a fault leaves nothing behind.
    http::Response later;
    served(request("GET", "/initial"), later);
    EXPECT_EQ(later.status(), 200);
    EXPECT_EQ(later.body(), rendered(components::WelcomePage("install")));
  }
  // Faults show up on stderr only, never as log entries.
  EXPECT_THAT(log.entries(), IsEmpty());
}

}  // namespace
}  // namespace app_test
