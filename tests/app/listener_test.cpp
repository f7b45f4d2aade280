// The state-entry listener: it quits on exit, installs on install, and acts
// on the state that is current when it runs, not the one announced.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/startup.h"
#include "app_fixture.h"
#include "components/install.h"

namespace app_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Calls app::stateEntryListener directly with the argument list the bus would pass: a
// from/to/event map and at most one second value, after walking the machine to a chosen state.
// Each case fixes the expected entry prefixes, how many run loops end, and whether a form dump
// reaches stdout. The listener acts on the machine's current state, not the announced one.
// Installation runs the whole path from the Next button through the startup hook's subscription,
// with every proxy refusing connections, and checks the token is masked everywhere.
constexpr std::string_view secretToken = "1.0.0,SECRET0123456789";

// Builds the form the Configure screen posts, carrying the recognisable token the tests search
// for. It is held as a shared pointer to const so it can travel in EventArgs.
core::FormValuesPtr configurationForm() {
  return std::make_shared<const core::FormValues>(core::FormValues{
      {"token", {std::string(secretToken)}}, {"backend-url", {"https://backend.example"}}, {"edr", {"on"}}});
}

// Selects the listener's second argument: none, a proper form, plain text, or a std::any holding
// 42 that is not a form.
enum class Second { None, Form, Text, Opaque };

// One listener scenario; quits is how many backend run loops must have ended afterwards.
struct ListenerCase {
  std::string name;
  std::vector<std::string_view> walk;  ///< from welcome to the current state
  // The map passed first, which may name a state other than the machine's current one.
  shell::TextMap announced;
  Second second;
  std::vector<std::string> heads;  ///< the entries, each by its beginning
  int quits;
};
// Prints only the case name, so failures name the scenario.
void PrintTo(const ListenerCase& c, std::ostream* os) { *os << c.name; }

/// The listener called directly, as the bus would call it, on an App whose
/// context is a backend built from the window options.
class Listener : public AppFixture, public ::testing::WithParamInterface<ListenerCase> {
 protected:
  // Gives the App a context from a recording backend built from the real window options, so a quit
  // shows up in runLoopsEnded.
  Listener() { app.ctx = shellBackend->context(); }

  shell::EventArgs argsFor(const ListenerCase& c) {
    // The map always comes first, and the switch appends at most one more element.
    shell::EventArgs args{c.announced};
    switch (c.second) {
      case Second::None: break;
      case Second::Form: args.emplace_back(configurationForm()); break;
      case Second::Text: args.emplace_back(std::string("not a form")); break;
      case Second::Opaque: args.emplace_back(std::make_shared<const std::any>(42)); break;
    }
    return args;
  }

  LogCapture log;
  std::shared_ptr<RecordingBackend> shellBackend =
      std::make_shared<RecordingBackend>(app::windowOptions(app, testAssets));
};

TEST_P(Listener, ReactsToTheCurrentState) {
  const ListenerCase& c = GetParam();
  // Each event must fire from the state reached before it; the ASSERT stops the case if the walk
  // is not a path through the machine.
  for (auto event : c.walk) ASSERT_TRUE(machine.fire({}, event, {})) << event;

  ::testing::internal::CaptureStdout();
  app::stateEntryListener(app, argsFor(c));
  std::string out = ::testing::internal::GetCapturedStdout();

  std::vector<std::string> entries = log.entries();
  // Entries are compared by prefix and in order. For example, InstallWithText expects received,
  // then letsInstall, then an ERROR entry.
  ASSERT_EQ(entries.size(), c.heads.size()) << ::testing::PrintToString(entries);
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_TRUE(startsWith(entries[i], c.heads[i])) << entries[i];
  // The first entry always echoes the announced event, whatever state the machine is in.
  EXPECT_THAT(entries[0], HasSubstr("event:" + c.announced.at("event")));
  if (c.second == Second::Form) {
    // With a form, the first entry shows the token as [redacted].
    EXPECT_THAT(entries[0], HasSubstr("token:[[redacted]]"));
  }
  for (const auto& entry : entries) EXPECT_THAT(entry, Not(HasSubstr("SECRET")));

  // Only cases ending in exit with a form quit, and each ends exactly one run loop.
  EXPECT_EQ(shellBackend->runLoopsEnded(), c.quits);
  // The ERROR cases stop before any installation message reaches the page.
  EXPECT_TRUE(shellBackend->pageMessages().empty()) << "an installation started";
  EXPECT_THAT(out, Not(HasSubstr("SECRET")));
  // Only the three-entry cases, which get as far as acting on install, print the dump; every
  // single-entry case prints nothing.
  EXPECT_EQ(out.empty(), c.heads.size() == 1) << "the dump belongs to entering install";
}

// Maps shared by several cases: cancel from welcome into exit, and next_install from configure
// into install.
const shell::TextMap toExit{{"from", "welcome"}, {"to", "exit"}, {"event", "cancel"}};
const shell::TextMap toInstall{{"from", "configure"}, {"to", "install"}, {"event", "next_install"}};
const std::string received = "INFO fsm:enter_state event received args=";
const std::string letsInstall = "INFO let's install this thing!";

// Cases with only the map never act, even in exit or install, so MapOnlyInExit expects no quit.
// InstallAnnouncedButDoneNow announces install while the machine is in done and expects just the
// received entry.
INSTANTIATE_TEST_SUITE_P(
    All, Listener,
    ::testing::Values(
        ListenerCase{"MapOnlyInExit", {"cancel"}, toExit, Second::None, {received}, 0},
        ListenerCase{"MapOnlyInInstall", {"next_configure", "next_install"}, toInstall, Second::None, {received}, 0},
        ListenerCase{"Configure",
                     {"next_configure"},
                     {{"from", "welcome"}, {"to", "configure"}, {"event", "next_configure"}},
                     Second::Form,
                     {received},
                     0},
        ListenerCase{"Done",
                     {"next_configure", "next_install", "next_done"},
                     {{"from", "install"}, {"to", "done"}, {"event", "next_done"}},
                     Second::Form,
                     {received},
                     0},
        ListenerCase{"Apply",
                     {"next_configure", "next_apply"},
                     {{"from", "configure"}, {"to", "apply"}, {"event", "next_apply"}},
                     Second::Form,
                     {received},
                     0},
        ListenerCase{"Uninstall",
                     {"start_uninstall"},
                     {{"from", "welcome"}, {"to", "uninstall"}, {"event", "start_uninstall"}},
                     Second::Form,
                     {received},
                     0},
        ListenerCase{"CheckUpdates",
                     {"start_update"},
                     {{"from", "welcome"}, {"to", "check-updates"}, {"event", "start_update"}},
                     Second::Form,
                     {received},
                     0},
        ListenerCase{"ExitQuits", {"cancel"}, toExit, Second::Form, {received}, 1},
        ListenerCase{"ExitAfterFinishQuits",
                     {"next_configure", "next_install", "next_done", "finish"},
                     {{"from", "done"}, {"to", "exit"}, {"event", "finish"}},
                     Second::Form,
                     {received},
                     1},
        ListenerCase{"InstallAnnouncedButDoneNow",
                     {"next_configure", "next_install", "next_done"},
                     toInstall,
                     Second::Form,
                     {received},
                     0},
        ListenerCase{"InstallWithText",
                     {"next_configure", "next_install"},
                     toInstall,
                     Second::Text,
                     {received, letsInstall, "ERROR "},
                     0},
        ListenerCase{"InstallWithOpaque",
                     {"next_configure", "next_install"},
                     toInstall,
                     Second::Opaque,
                     {received, letsInstall, "ERROR "},
                     0}),
    [](const auto& info) { return info.param.name; });

/// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // Puts back each recorded value and unsets names that had none before.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Records the current value, or nullopt when the name is unset, before overriding; a nullopt
  // argument unsets the name.
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The whole way from the page's Next button to the installation: the route
// fires next_install, the bus runs the listener subscribed by the start-up
// hook, and the installation starts with the posted form. The download goes
// to a proxy that refuses connections, so it fails at once without network.
class Installation : public AppFixture {
 protected:
  // mkdtemp fills in the XXXXXX in place and creates the directory; TMPDIR points there so
  // temporary files land in it and go with it.
  Installation() {
    char pattern[] = "/tmp/app-test-XXXXXX";
    temp = ::mkdtemp(pattern);
    env.set("TMPDIR", temp);
    // Every proxy variable, in both letter cases, points at the refusing proxy.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
      env.set(name, "http://127.0.0.1:9");
    }
    // Cleared so that no host bypasses the proxy.
    env.set("NO_PROXY", std::nullopt);
    env.set("no_proxy", std::nullopt);
  }
  // The destructor body runs before any member is destroyed, so the directory is removed while env
  // still holds the override.
  ~Installation() override { std::filesystem::remove_all(temp); }

  std::string temp;
  ScopedEnv env;
  LogCapture log;
  shell::Options options = app::windowOptions(app, testAssets);
  // Declared after options, which it is built from, so options is initialised first.
  std::shared_ptr<RecordingBackend> shellBackend = std::make_shared<RecordingBackend>(options);
};

TEST_F(Installation, StartsWithThePostedFormAndShowsItsFailureOnThePage) {
  // Calls the startup hook as the shell would, storing the context and subscribing the listener on
  // this backend's bus; without it next_install reaches no listener.
  options.onStartup(shellBackend->context());
  walk({"next_configure"});
  log.waitFor("event:next_configure");  // that listener is done before the next

  ::testing::internal::CaptureStdout();
  // The body is URL-encoded: %2C decodes to a comma and %3A%2F%2F to "://", giving the same form
  // as configurationForm.
  http::Response answer =
      post("next_install", "token=1.0.0%2CSECRET0123456789&backend-url=https%3A%2F%2Fbackend.example&edr=on");
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.body(), rendered(components::InstallPage()));

  // Blocks until the page gets a log:append message whose first datum contains Failed, since the
  // installation runs apart from the request.
  nlohmann::json failure = shellBackend->waitForPage([](const nlohmann::json& message) {
    return message.at("name") == "log:append" &&
           message.at("data").at(0).get<std::string>().find("Failed") != std::string::npos;
  });
  std::string out = ::testing::internal::GetCapturedStdout();

  // Only the start is fixed: the download error text follows the script URL.
  const std::string failureStart = "<div class=\"log-line\">Failed to download installer script: failed to download " +
                                   app::buildScriptSource().url + ": ";
  ASSERT_TRUE(failure.contains("data"));
  EXPECT_TRUE(failure["data"][0].get<std::string>().starts_with(failureStart)) << failure.dump();
  EXPECT_EQ(failure["data"][1], false);

  // The listener's entries in their order, the token masked in each.
  std::vector<std::string> entries = log.entries();
  // Returns the index of the first entry that starts with head and contains holding. Otherwise it
  // records a failure and returns entries.size(), which the ordering checks below then reject.
  auto find = [&](std::string_view head, std::string_view holding) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (startsWith(entries[i], head) && entries[i].find(holding) != std::string::npos) return i;
    }
    ADD_FAILURE() << "no entry " << head << " with " << holding << " in " << ::testing::PrintToString(entries);
    return entries.size();
  };
  size_t announced = find(received, "event:next_install");
  size_t starting = find(letsInstall, "");
  size_t installing = find("WARN Installing with form data form=", "token:[[redacted]]");
  // Required order: the announcement, then the install notice, then the warning that lists the
  // form.
  EXPECT_LT(announced, starting);
  EXPECT_LT(starting, installing);
  // Guarded because find returns entries.size() when nothing matched.
  if (installing < entries.size()) {
    EXPECT_THAT(entries[installing], HasSubstr("backend-url:[https://backend.example]"));
  }
  EXPECT_THAT(entries[announced], HasSubstr("token:[[redacted]]"));
  for (const auto& entry : entries) EXPECT_THAT(entry, Not(HasSubstr("SECRET")));

  // The dump on stdout names every field, shows the others, masks the token.
  EXPECT_THAT(out, HasSubstr("backend-url"));
  EXPECT_THAT(out, HasSubstr("https://backend.example"));
  EXPECT_THAT(out, HasSubstr("token"));
  EXPECT_THAT(out, HasSubstr("[redacted]"));
  EXPECT_THAT(out, Not(HasSubstr("SECRET")));
  EXPECT_THAT(out, Not(HasSubstr("0123456789")));
}

}  // namespace
}  // namespace app_test
