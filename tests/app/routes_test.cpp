// The page routes through the real router, middleware, state machine and
// screens, with a recording bus in the application slot.
#include "app_fixture.h"
#include "components/config.h"
#include "components/done.h"
#include "components/install.h"
#include "http/form.h"

namespace app_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// Posts events to /fsm/go/<event> and gets /initial through the fixture's router. It checks the
// returned screen, the machine's new state, the three log entries each fired transition writes,
// and what the recording bus received. Refused events keep welcome and log only the first and last
// entry. Bodies the form decoder rejects get 400 before anything fires. States without a screen
// show Welcome. Requests no route takes get 405 from the router or fall through to a marking asset
// handler. The posted token must reach the bus yet never appear in logs or stdout.
const std::string& welcomeScreen() {
  static const std::string html = rendered(components::WelcomePage("install"));
  return html;
}

/// A Configuration form as the page posts it, with a recognisable token.
constexpr std::string_view configurationBody =
    "token=1.0.0%2CSECRET0123456789&backend-url=https%3A%2F%2Fbackend.example&edr=on";

// Base fixture for every route test here; log gathers the App's entries.
class Routes : public AppFixture {
 protected:
  LogCapture log;
};

TEST_F(Routes, WalkThroughTheWizardAnswersEachScreenAndLogsThreeEntries) {
  // from is the state left, while the second entry logs the event itself after to=.
  struct Step {
    std::string event;
    std::string_view body;
    std::string screen;
    std::string from;
    std::string current;
    std::vector<std::string> available;
  };
  // finish from done enters exit, which has no screen, so Welcome comes back and exit offers
  // start_reconfigure and start_update.
  const std::vector<Step> steps = {
      {"next_configure", "", rendered(components::ConfigurePage()), "welcome", "configure",
       {"cancel", "next_install", "next_apply"}},
      {"next_install", configurationBody, rendered(components::InstallPage()), "configure", "install",
       {"cancel", "next_done"}},
      {"next_done", "", rendered(components::DonePage()), "install", "done", {"finish"}},
      {"finish", "", welcomeScreen(), "done", "exit", {"start_reconfigure", "start_update"}},
  };
  ::testing::internal::CaptureStdout();

  http::Response first = getInitial();
  EXPECT_EQ(first.status(), 200);
  EXPECT_EQ(first.body(), welcomeScreen());
  EXPECT_THAT(log.entries(), IsEmpty()) << "GET /initial logs nothing of its own";

  std::vector<std::string> everyEntry;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.event);
    // Cleared each step so each transition's three entries are checked on their own.
    log.clear();
    http::Response answer = post(step.event, std::string(step.body));
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.body(), step.screen);
    EXPECT_EQ(machine.currentState(), step.current);
    // /initial renders from the current state, so it must match the POST answer.
    EXPECT_EQ(getInitial().body(), step.screen) << "GET /initial shows the same screen";

    std::vector<std::string> entries = log.entries();
    // Entry order: request received, then the change with the event after to=, then the new state
    // with its available events.
    ASSERT_EQ(entries.size(), 3u) << ::testing::PrintToString(entries);
    EXPECT_EQ(entries[0], "INFO Received request to change FSM state desired=" + step.event);
    EXPECT_EQ(entries[1], "INFO Changing FSM state from=" + step.from + " to=" + step.event);
    EXPECT_TRUE(startsWith(entries[2], "INFO changed FSM state current=" + step.current + " available="))
        << entries[2];
    EXPECT_THAT(availableIn(entries[2]), UnorderedElementsAreArray(step.available));
    everyEntry.insert(everyEntry.end(), entries.begin(), entries.end());
  }
  // entered grows by one per fired event: four here.
  EXPECT_EQ(entered, 4);

  // The token did travel with next_install, yet no log line shows it.
  bool tokenPosted = false;
  // Waits for the four argument lists on the bus; only lists with a second element carry a form.
  for (const auto& list : inbox->waitFor(4)) {
    if (list.size() < 2) continue;
    const auto& form = std::get<core::FormValuesPtr>(list[1]);
    // %2C in the posted body decodes to the comma compared here.
    tokenPosted = tokenPosted || core::firstValue(*form, "token") == "1.0.0,SECRET0123456789";
  }
  EXPECT_TRUE(tokenPosted);
  for (const auto& entry : everyEntry) EXPECT_THAT(entry, Not(HasSubstr("SECRET")));

  // One request line on stdout for each request, none with a form value.
  std::string out = ::testing::internal::GetCapturedStdout();
  size_t posts = 0;
  // Counts the transition request lines, restarting the search one past each hit.
  for (size_t at = out.find("\"POST http://installer.local/fsm/go/"); at != std::string::npos;
       at = out.find("\"POST http://installer.local/fsm/go/", at + 1)) {
    ++posts;
  }
  EXPECT_EQ(posts, steps.size());
  EXPECT_THAT(out, Not(HasSubstr("SECRET")));
}

TEST_F(Routes, NotificationCarriesThePostedFormBodyThenQuery) {
  walk({"next_configure"});
  // edr is set both in the body and in the query string.
  http::Response answer = serve(request("POST", "/fsm/go/next_install?edr=from-query", std::string(configurationBody)));
  EXPECT_EQ(answer.status(), 200);

  const shell::EventArgs* installEntry = nullptr;
  // Two notifications are expected: next_configure from walk and next_install from this request.
  std::vector<shell::EventArgs> lists = inbox->waitFor(2);
  for (const auto& list : lists) {
    // The next_install list is found by the event in its map.
    if (std::get<shell::TextMap>(list[0]).at("event") == "next_install") installEntry = &list;
  }
  ASSERT_NE(installEntry, nullptr);
  ASSERT_EQ(installEntry->size(), 2u);
  EXPECT_EQ(std::get<shell::TextMap>((*installEntry)[0]),
            (shell::TextMap{{"from", "configure"}, {"to", "install"}, {"event", "next_install"}}));
  const auto& form = std::get<core::FormValuesPtr>((*installEntry)[1]);
  ASSERT_NE(form, nullptr);
  // Values for one key keep body values before query values: edr holds "on", then "from-query".
  EXPECT_EQ(*form, (core::FormValues{{"token", {"1.0.0,SECRET0123456789"}},
                                      {"backend-url", {"https://backend.example"}},
                                      {"edr", {"on", "from-query"}}}));
}

// Events that may not fire now: nothing fires, the body is never decoded,
// and the current screen comes back with 200.
struct RefusedCase {
  std::string name;
  std::string event;
  std::string body;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedEvents : public Routes, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedEvents, AnswerTheCurrentScreenAndLogFirstAndLastEntryOnly) {
  const RefusedCase& c = GetParam();
  http::Response answer = post(c.event, c.body);

  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.body(), welcomeScreen());
  EXPECT_EQ(machine.currentState(), "welcome");
  // No notification reached the bus.
  EXPECT_EQ(entered, 0);
  std::vector<std::string> entries = log.entries();
  // The middle entry is written only when an event actually fires.
  ASSERT_EQ(entries.size(), 2u) << ::testing::PrintToString(entries);
  EXPECT_EQ(entries[0], "INFO Received request to change FSM state desired=" + c.event);
  EXPECT_TRUE(startsWith(entries[1], "INFO changed FSM state current=welcome available=")) << entries[1];
  EXPECT_THAT(availableIn(entries[1]),
              UnorderedElementsAreArray({"cancel", "next_configure", "start_reconfigure", "start_uninstall",
                                         "start_update"}));
}

// FinishWithBadEscape and UnknownWithSemicolon carry bodies that BadForms shows are rejected. Here
// they still get 200, since an event that cannot fire is turned away before the body is decoded.
INSTANTIATE_TEST_SUITE_P(
    Welcome, RefusedEvents,
    ::testing::Values(RefusedCase{"FinishInWelcome", "finish", ""},
                      RefusedCase{"UnknownEvent", "launch_rockets", ""},
                      RefusedCase{"FinishWithBadEscape", "finish", "token=1.0.0%2CSECRET&edr=%zz"},
                      RefusedCase{"UnknownWithSemicolon", "launch_rockets", "a=1;b=2"}),
    [](const auto& info) { return info.param.name; });

// Bodies the form decoder refuses, posted with an event that may fire.
struct BadFormCase {
  std::string name;
  std::string target;
  std::string body;
};
void PrintTo(const BadFormCase& c, std::ostream* os) { *os << c.name; }

class BadForms : public Routes, public ::testing::WithParamInterface<BadFormCase> {};

// Decoding fails after the received entry is written but before anything fires, so that entry is
// the only one.
TEST_P(BadForms, Answer400AndFireNothing) {
  const BadFormCase& c = GetParam();
  http::Response answer = serve(request("POST", c.target, c.body));

  EXPECT_EQ(answer.status(), 400);
  EXPECT_EQ(answer.body(), "Failed to parse form\n");
  // The error answer is plain text marked nosniff.
  EXPECT_EQ(answer.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(answer.headers.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(machine.currentState(), "welcome");
  EXPECT_EQ(entered, 0);
  EXPECT_THAT(log.entries(), ElementsAre("INFO Received request to change FSM state desired=next_configure"));
}

// A query with a bad escape fails even with an empty body, and semicolons are rejected.
// BodyOverTheLimit is "a=" plus maxFormBody-1 characters, which is maxFormBody+1 bytes, one past
// the limit.
INSTANTIATE_TEST_SUITE_P(
    NextConfigure, BadForms,
    ::testing::Values(
        BadFormCase{"BadPercentEscape", "/fsm/go/next_configure", "token=1.0.0%2CSECRET&edr=%zz"},
        BadFormCase{"TruncatedEscape", "/fsm/go/next_configure", "edr=on%4"},
        BadFormCase{"Semicolon", "/fsm/go/next_configure", "token=x;edr=on"},
        BadFormCase{"BadEscapeInQuery", "/fsm/go/next_configure?edr=%g0", ""},
        BadFormCase{"BodyOverTheLimit", "/fsm/go/next_configure",
                    "a=" + std::string(http::maxFormBody - 1, 'x')}),
    [](const auto& info) { return info.param.name; });

TEST_F(Routes, BodyOfExactlyTheLimitIsAccepted) {
  // "a=" plus maxFormBody-2 characters is exactly maxFormBody bytes; with a limit of 10 it would
  // be "a=xxxxxxxx".
  http::Response answer = post("next_configure", "a=" + std::string(http::maxFormBody - 2, 'x'));
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(machine.currentState(), "configure");
}

// check-updates has no screen, so Welcome is shown; cancel is its only event, so the Welcome
// page's next_configure is refused there.
TEST_F(Routes, CheckUpdatesShowsWelcomeAndRefusesItsOwnButton) {
  http::Response answer = post("start_update");
  EXPECT_EQ(answer.body(), welcomeScreen());
  EXPECT_EQ(machine.currentState(), "check-updates");

  log.clear();
  answer = post("next_configure", "token=x");
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.body(), welcomeScreen());
  EXPECT_EQ(machine.currentState(), "check-updates");
  // The single notification comes from start_update.
  EXPECT_EQ(entered, 1);
  EXPECT_THAT(log.entries(), ElementsAre("INFO Received request to change FSM state desired=next_configure",
                                         "INFO changed FSM state current=check-updates available=[cancel]"));
}

// States without a screen of their own show the Welcome screen.
struct NoScreenCase {
  std::string name;
  std::vector<std::string_view> before;
  std::string event;
  std::string state;
};
void PrintTo(const NoScreenCase& c, std::ostream* os) { *os << c.name; }

class StatesWithoutScreen : public Routes, public ::testing::WithParamInterface<NoScreenCase> {};

TEST_P(StatesWithoutScreen, ShowWelcome) {
  const NoScreenCase& c = GetParam();
  // Reaches the starting state by firing on the machine directly, then posts only the last event
  // through the route.
  for (auto event : c.before) ASSERT_TRUE(machine.fire({}, event, {}));
  http::Response answer = post(c.event);
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.body(), welcomeScreen());
  EXPECT_EQ(machine.currentState(), c.state);
}

INSTANTIATE_TEST_SUITE_P(All, StatesWithoutScreen,
                         ::testing::Values(NoScreenCase{"CancelInConfigure", {"next_configure"}, "cancel", "exit"},
                                           NoScreenCase{"NextApply", {"next_configure"}, "next_apply", "apply"},
                                           NoScreenCase{"StartUninstall", {}, "start_uninstall", "uninstall"}),
                         [](const auto& info) { return info.param.name; });

// Requests the routes do not take. The asset handler marks what reaches it.
struct OtherRequestCase {
  std::string name;
  std::string method;
  std::string target;
  int status;
  std::string allow;  ///< "" for no "Allow" header
  // True when the request should fall through to the asset handler.
  bool toAssets;
};
void PrintTo(const OtherRequestCase& c, std::ostream* os) { *os << c.name; }

class OtherRequests : public Routes, public ::testing::WithParamInterface<OtherRequestCase> {
 protected:
  OtherRequests() {
    // Replaces the fall-through handler; its status 299 and echoed path mark requests that reached
    // it.
    app.assetMiddleware([](http::Response& response, http::Request& request) {
      response.writeHeader(299);
      (void)response.write("asset " + std::string(request.path()));
    });
  }
};

TEST_P(OtherRequests, AreAnsweredByTheRouterOrTheAssets) {
  const OtherRequestCase& c = GetParam();
  // Every request carries a form body, which must never fire anything.
  http::Response answer = serve(request(c.method, c.target, "token=x"));

  EXPECT_EQ(answer.status(), c.status);
  EXPECT_EQ(answer.headers.has("Allow"), !c.allow.empty());
  EXPECT_EQ(answer.headers.get("Allow"), c.allow);
  if (c.toAssets) {
    // path() leaves out the query, so the expected body cuts the target at "?".
    EXPECT_EQ(answer.body(), "asset " + c.target.substr(0, c.target.find('?')));
  } else {
    EXPECT_EQ(answer.body(), "");
  }
  EXPECT_EQ(machine.currentState(), "welcome");
  EXPECT_EQ(entered, 0);
  EXPECT_THAT(log.entries(), IsEmpty());
}

// 405 with Allow names the method the path accepts. Unknown and lower-case methods get 405 with no
// Allow, even on asset paths. Paths match exactly: an empty event, a missing or extra segment and
// trailing slashes all fall through.
INSTANTIATE_TEST_SUITE_P(
    All, OtherRequests,
    ::testing::Values(
        OtherRequestCase{"GetOnTransition", "GET", "/fsm/go/next_configure", 405, "POST", false},
        OtherRequestCase{"PutOnTransition", "PUT", "/fsm/go/next_configure", 405, "POST", false},
        OtherRequestCase{"PostOnInitial", "POST", "/initial", 405, "GET", false},
        OtherRequestCase{"UnknownMethodOnInitial", "BREW", "/initial", 405, "", false},
        OtherRequestCase{"UnknownMethodOnAsset", "BREW", "/assets/app.js", 405, "", false},
        OtherRequestCase{"LowerCaseMethod", "post", "/fsm/go/next_configure", 405, "", false},
        OtherRequestCase{"UnknownPath", "GET", "/nope", 299, "", true},
        OtherRequestCase{"Document", "GET", "/", 299, "", true},
        OtherRequestCase{"EmptyEvent", "POST", "/fsm/go/", 299, "", true},
        OtherRequestCase{"NoEventSegment", "POST", "/fsm/go", 299, "", true},
        OtherRequestCase{"TwoSegments", "POST", "/fsm/go/next_configure/x", 299, "", true},
        OtherRequestCase{"TrailingSlashOnTransition", "POST", "/fsm/go/next_configure/", 299, "", true},
        OtherRequestCase{"TrailingSlashOnInitial", "GET", "/initial/", 299, "", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace app_test
