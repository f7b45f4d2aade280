// The page routes under load, through the real loopback shell: many clients
// read the screen and fire events at once while the wizard walks. Every
// answer must be one the routes can give, and every successful fire must be
// announced exactly once, with a transition the wizard allows.
//
// The machine's state-entry callback records instead of emitting: the walk
// may then fire every event, `next_install` and `finish`/`cancel` included,
// without starting an installation or quitting the shell under the clients.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "components/config.h"
#include "components/done.h"
#include "components/install.h"
#include "log/log.h"
#include "shell/shell.h"
#include "state/machine.h"

namespace {

// 8 clients × 500 requests gives 4000 requests in all.
constexpr int clientThreads = 8;
constexpr int requestsPerThread = 500;

// "no_such_event" is not a transition in `legal`, so every fire of it must be refused.
const std::vector<std::string> events = {"cancel",       "next_configure",    "next_install", "next_done",
                                         "finish",       "start_reconfigure", "next_apply",   "start_uninstall",
                                         "start_update", "no_such_event"};

/// The wizard's transitions, (event, from) -> to: the oracle for the notifications.
const std::map<std::pair<std::string, std::string>, std::string> legal = {
    {{"cancel", "welcome"}, "exit"},
    {{"cancel", "configure"}, "exit"},
    {{"cancel", "install"}, "exit"},
    {{"cancel", "check-updates"}, "exit"},
    {{"next_configure", "welcome"}, "configure"},
    {{"next_install", "configure"}, "install"},
    {{"next_done", "install"}, "done"},
    {{"next_done", "apply"}, "done"},
    {{"next_done", "uninstall"}, "done"},
    {{"finish", "done"}, "exit"},
    {{"start_reconfigure", "welcome"}, "configure"},
    {{"start_reconfigure", "exit"}, "configure"},
    {{"next_apply", "configure"}, "apply"},
    {{"start_uninstall", "welcome"}, "uninstall"},
    {{"start_update", "welcome"}, "check-updates"},
    {{"start_update", "exit"}, "check-updates"},
};

// One transition reported to the machine's state-entry callback.
struct Notification {
  std::string event, from, to;
};

// Collects everything a component renders; write never fails.
class StringWriter : public core::Writer {
 public:
  core::Status write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

// The expected body of a screen: the component rendered with an empty first argument, compared
// byte for byte with /initial answers.
std::string rendered(const components::Component& component) {
  StringWriter out;
  EXPECT_TRUE(component.render({}, out));
  return out.text;
}

/// What the clients saw, by kind of answer.
struct Tally {
  std::map<std::string, int> answers;  // "welcome", "400", "405", ...
  std::vector<std::string> errors;     // anything else, described
  int transitionPosts = 0;             // POSTs on /fsm/go/<event>

  // Merges one client's counts into this tally and appends its error descriptions after the ones
  // already held.
  void add(const Tally& other) {
    for (const auto& [kind, count] : other.answers) answers[kind] += count;
    errors.insert(errors.end(), other.errors.begin(), other.errors.end());
    transitionPosts += other.transitionPosts;
  }
};

size_t occurrences(const std::string& text, std::string_view what) {
  size_t count = 0;
  // The search resumes one byte past each hit, so overlapping hits count: "aaa" holds "aa" twice.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class PageLoad : public testing::Test {
 protected:
  void SetUp() override {
    // The sink keeps every log line for the checks at the end and watches for the serving line,
    // whose port and hex key fulfil `address`.
    logging::standard().setSink([this](std::string_view line) {
      std::lock_guard lock(logMutex);
      log.append(line);
      std::smatch match;
      std::string text(line);
      if (std::regex_search(text, match,
                            std::regex("Serving the page at http://127.0.0.1:(\\d+)/\\?key=([0-9a-f]+)"))) {
        address.set_value({std::stoi(match[1]), match[2]});
      }
    });
    // As the program's entry does, around a machine that records its notifications.
    shell::Options options = app::windowOptions(application, shell::frontendAssets());
    // Wraps the application's startup so the test receives the shell context once startup has run.
    options.onStartup = [this](shell::Context ctx) {
      application.startup(ctx);
      started.set_value(ctx);
    };
    // runShell blocks until the shell quits, so it runs on its own thread and its result is kept
    // in `ran`.
    shellThread = std::thread([this, options] { ran = shell::runShell(options); });
    // SetUp waits for both the serving address and the finished startup, so no request is sent
    // before the routes are ready.
    std::tie(port, key) = address.get_future().get();
    ctx = started.get_future().get();
  }

  void TearDown() override {
    // Quitting makes runShell return, so the join can finish.
    shell::quitApplication(ctx);
    shellThread.join();
    EXPECT_TRUE(ran.has_value());
    // The sink captures `this`; it is replaced before the fixture is destroyed so later log lines
    // go to stderr instead.
    logging::standard().setSink([](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  }

  /// The cookie that the opening URL hands out.
  std::string admissionCookie() {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/?key=" + key);
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 303);
    // Only the name=value part before the first ';' is kept, which is the form a Cookie request
    // header needs.
    std::string setCookie = res->get_header_value("Set-Cookie");
    return setCookie.substr(0, setCookie.find(';'));
  }

  /// One client's share: a random mix of screen reads, fires (some with a
  /// malformed form) and wrong methods, each answer sorted by kind.
  Tally client(int seed, const std::string& cookie) {
    // Each client renders its own copies of the expected screens, so no map is shared between
    // threads.
    const std::map<std::string, std::string> screens = {
        {"welcome", rendered(components::WelcomePage("install"))},
        {"configure", rendered(components::ConfigurePage())},
        {"install", rendered(components::InstallPage())},
        {"done", rendered(components::DonePage())},
    };
    httplib::Client http("127.0.0.1", port);
    http.set_default_headers({{"Cookie", cookie}});
    // Keep-alive reuses one connection for all 500 requests of this client.
    http.set_keep_alive(true);
    http.set_tcp_nodelay(true);  // as browsers do
    http.set_read_timeout(30, 0);
    std::mt19937 random(static_cast<unsigned>(seed));
    Tally tally;
    for (int i = 0; i < requestsPerThread; ++i) {
      // pick splits the requests as follows: 0–39 read /initial; 40–79 fire with a well-formed
      // form; 80–89 fire with "%zz", a malformed percent escape that must yield 400; 90–94 GET a
      // fire route; 95–99 POST /initial. The last two must yield 405.
      int pick = static_cast<int>(random() % 100);
      // The event is drawn on every request, even when unused, so each seed always produces the
      // same sequence.
      std::string event = events[random() % events.size()];
      std::string allow;  // the Allow header a 405 must carry
      httplib::Result res = [&] {
        if (pick < 40) return http.Get("/initial");
        if (pick < 90) {
          ++tally.transitionPosts;
          std::string form =
              pick < 80 ? "token=1.0.0%2Cloadsecret&backend-url=https%3A%2F%2Fb.example&edr=on" : "token=%zz";
          return http.Post("/fsm/go/" + event, form, "application/x-www-form-urlencoded");
        }
        if (pick < 95) {
          allow = "POST";
          return http.Get("/fsm/go/" + event);
        }
        allow = "GET";
        return http.Post("/initial", "", "text/plain");
      }();
      if (!res) {
        tally.errors.push_back("no answer: " + httplib::to_string(res.error()));
        continue;
      }
      tally.answers[classify(*res, screens, allow, tally.errors)]++;
    }
    return tally;
  }

  static std::string classify(const httplib::Response& res, const std::map<std::string, std::string>& screens,
                              const std::string& allow, std::vector<std::string>& errors) {
    // A 200 is valid only for a request that expects no 405, and its body must equal one of the
    // rendered screens exactly; fires therefore answer with a screen too.
    if (res.status == 200 && allow.empty()) {
      for (const auto& [name, markup] : screens) {
        if (res.body == markup) return name;
      }
    }
    if (res.status == 400 && allow.empty() && res.body == "Failed to parse form\n") return "400";
    // A 405 must have an empty body and name in Allow the one method that route accepts.
    if (res.status == 405 && !allow.empty() && res.body.empty() && res.get_header_value("Allow") == allow)
      return "405";
    // Anything else is described by status, size and the first 80 bytes of the body, and counted
    // as "error".
    errors.push_back(fmt::format("status {}, {} bytes: {}", res.status, res.body.size(), res.body.substr(0, 80)));
    return "error";
  }

  // The callback ignores its stop token and only records the transition under a lock, since fires
  // arrive from several server threads.
  state::StateMachine machine{[this](std::stop_token, const state::Transition& t) {
    std::lock_guard lock(notifiedMutex);
    notified.push_back({std::string(t.event), std::string(t.from), std::string(t.to)});
  }};
  // Declared after `machine`, so the machine is constructed before newAppWith receives it.
  app::App application = app::newAppWith(machine);
  std::mutex notifiedMutex;
  std::vector<Notification> notified;

  std::mutex logMutex;
  std::string log;
  std::promise<std::pair<int, std::string>> address;
  std::promise<shell::Context> started;
  std::thread shellThread;
  core::Status ran;
  int port = 0;
  std::string key;
  shell::Context ctx;
};

TEST_F(PageLoad, ConcurrentReadsAndFiresGetOnlyTheRoutesAnswersAndOneNotificationPerFire) {
  std::string cookie = admissionCookie();
  ASSERT_TRUE(cookie.starts_with("tarnwick-key=")) << cookie;

  // Requests are logged to stdout, one line each, containing " HTTP/1.1\" from ".
  testing::internal::CaptureStdout();  // the request log: one line per request
  auto begin = std::chrono::steady_clock::now();
  std::vector<std::future<Tally>> clients;
  for (int seed = 0; seed < clientThreads; ++seed) {
    clients.push_back(std::async(std::launch::async, [this, seed, &cookie] { return client(seed, cookie); }));
  }
  Tally tally;
  for (auto& c : clients) tally.add(c.get());
  auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  std::string requestLog = testing::internal::GetCapturedStdout();

  const int requests = clientThreads * requestsPerThread;
  EXPECT_TRUE(tally.errors.empty()) << tally.errors.size()
                                    << " answers outside the routes', first: " << tally.errors.front();
  // Each of the 4000 requests must appear in the request log once.
  EXPECT_EQ(occurrences(requestLog, " HTTP/1.1\" from "), static_cast<size_t>(requests));

  std::string text;
  {
    std::lock_guard lock(logMutex);
    text = log;
  }
  // A fire is received, then either fails to parse (400) or reaches "changed". Among those that
  // pass canFire, "Changing" is logged, and a refusal after that logs the ERROR; so successes =
  // changing − refused.
  size_t received = occurrences(text, "INFO Received request to change FSM state");
  size_t changing = occurrences(text, "INFO Changing FSM state");
  size_t refused = occurrences(text, "ERROR Failed to change FSM state");
  size_t answered = occurrences(text, "INFO changed FSM state");
  EXPECT_EQ(received, static_cast<size_t>(tally.transitionPosts));
  // Malformed forms are received but never answered with a state change, so they are the only gap.
  EXPECT_EQ(answered, received - static_cast<size_t>(tally.answers["400"]));
  EXPECT_EQ(occurrences(text, " ERROR "), refused) << "errors other than refused fires";
  EXPECT_EQ(text.find("loadsecret"), std::string::npos) << "a form value reached the log";
  EXPECT_EQ(requestLog.find("loadsecret"), std::string::npos) << "a form value reached the request log";

  // Each successful fire is announced once, with an allowed transition.
  std::vector<Notification> seen;
  {
    std::lock_guard lock(notifiedMutex);
    seen = notified;
  }
  // The number of successes counted from the log must equal the number of notifications.
  EXPECT_EQ(seen.size(), changing - refused);
  std::map<std::string, int> leftMinusEntered;
  for (const Notification& n : seen) {
    auto rule = legal.find({n.event, n.from});
    EXPECT_TRUE(rule != legal.end() && rule->second == n.to) << n.event << ": " << n.from << " -> " << n.to;
    // Each transition adds 1 to the state it leaves and subtracts 1 from the state it enters.
    ++leftMinusEntered[n.from];
    --leftMinusEntered[n.to];
  }
  // Nothing skipped or doubled: the transitions chain from welcome to the final state.
  std::string final = machine.currentState();
  for (const auto& [state, balance] : leftMinusEntered) {
    // In a single chain from welcome to the final state, welcome ends at +1, the final state at −1
    // and every other state at 0. For example, welcome→configure→exit gives welcome 1, configure
    // 0, exit −1. When final is welcome, both terms cancel to 0.
    int expected = (state == "welcome" ? 1 : 0) - (state == final ? 1 : 0);
    EXPECT_EQ(balance, expected) << state;
  }

  std::string byAnswer;
  for (const auto& [kind, count] : tally.answers) byAnswer += fmt::format(" {}={}", kind, count);
  // Prints a one-line summary of timing, answer kinds, fire outcomes and errors; it asserts
  // nothing.
  std::printf(
      "load: %d requests from %d clients in %lld ms:%s; fires %zu ok, %zu refused after canFire, "
      "%zu notifications; %zu errors\n",
      requests, clientThreads, static_cast<long long>(wall.count()), byAnswer.c_str(), changing - refused, refused,
      seen.size(), tally.errors.size());
}

}  // namespace
