#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "shell/backend.h"
#include "shell/loopback/loopback.h"

namespace {

using namespace std::string_view_literals;
using shell::loopback::Gate;

// Two embedded files: the HTML page, whose head the handler rewrites, and a script served
// unchanged.
constexpr shell::Asset files[] = {
    {"/index.html"sv, "text/html; charset=utf-8"sv, "<!doctype html><html><head><title>t</title></head></html>"sv},
    {"/assets/a.js"sv, "text/javascript; charset=utf-8"sv, "let a;"sv},
};
const shell::Assets assets{files};

// Builds a request with only method, target and Host set; tests add Cookie and Origin headers as
// needed.
http::Request request(std::string method, std::string target, std::string host) {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.host = std::move(host);
  return r;
}

TEST(Gate, AdmitsOnlyTheKeyFromItsOwnHostAndOrigin) {
  // A fixed port and key let the expected Host, URL and cookie strings be built in advance.
  Gate gate{4711, std::string(64, 'a')};
  const std::string own = "127.0.0.1:4711";
  const std::string cookie = "tarnwick-key=" + gate.key;
  struct Case {
    const char* name;
    std::string target, host, cookie, origin;
    Gate::Verdict verdict;
  };
  const Case cases[] = {
      {"no key", "/", own, "", "", Gate::Verdict::Forbidden},
      {"key in the opening URL", "/?key=" + gate.key, own, "", "", Gate::Verdict::SetCookie},
      {"wrong key in the URL", "/?key=" + std::string(64, 'b'), own, "", "", Gate::Verdict::Forbidden},
      {"shortened key", "/?key=" + gate.key.substr(1), own, "", "", Gate::Verdict::Forbidden},
      {"key cookie", "/initial", own, cookie, "", Gate::Verdict::Allow},
      {"key cookie among others", "/", own, "a=1; " + cookie + "; b=2", "", Gate::Verdict::Allow},
      {"wrong cookie", "/", own, "tarnwick-key=" + std::string(64, 'b'), "", Gate::Verdict::Forbidden},
      {"localhost by name", "/", "localhost:4711", cookie, "", Gate::Verdict::Allow},
      {"rebound DNS name", "/", "evil.example:4711", cookie, "", Gate::Verdict::Forbidden},
      {"other port", "/", "127.0.0.1:80", cookie, "", Gate::Verdict::Forbidden},
      {"no Host", "/", "", cookie, "", Gate::Verdict::Forbidden},
      {"own origin", "/fsm/go/next", own, cookie, "http://" + own, Gate::Verdict::Allow},
      {"foreign origin", "/fsm/go/next", own, cookie, "http://evil.example", Gate::Verdict::Forbidden},
      {"opaque origin", "/fsm/go/next", own, cookie, "null", Gate::Verdict::Forbidden},
      {"key URL from a foreign origin", "/?key=" + gate.key, own, "", "http://evil.example", Gate::Verdict::Forbidden},
  };
  for (const Case& c : cases) {
    http::Request r = request("GET", c.target, c.host);
    if (!c.cookie.empty()) r.headers.add("Cookie", c.cookie);
    if (!c.origin.empty()) r.headers.add("Origin", c.origin);
    EXPECT_EQ(gate.check(r), c.verdict) << c.name;
  }
  // The opening URL carries the key in its query; the cookie is HttpOnly, covers path / and is
  // SameSite=Strict.
  EXPECT_EQ(gate.openingUrl(), "http://127.0.0.1:4711/?key=" + gate.key);
  EXPECT_EQ(gate.cookie(), cookie + "; Path=/; HttpOnly; SameSite=Strict");
}

TEST(Gate, KeysAreRandom) {
  std::string a = shell::loopback::randomKey(), b = shell::loopback::randomKey();
  // Each key is 64 lowercase hex characters, and two calls in a row must differ.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(a, b);
}

TEST(AssetHandler, PutsTheShellScriptFirstInHead) {
  http::Handler handler = shell::assetHandler(assets, "<script src=\"/s.js\"></script>");
  http::Response response;
  // The query is ignored when finding the asset, so /?x=1 serves /index.html.
  http::Request r = request("GET", "/?x=1", "h");
  handler(response, r);
  EXPECT_EQ(response.body(),
            "<!doctype html><html><head><script src=\"/s.js\"></script><title>t</title></head></html>");
  EXPECT_EQ(response.headers.get("content-type"), "text/html; charset=utf-8");

  http::Response missing;
  http::Request m = request("GET", "/nope.js", "h");
  handler(missing, m);
  EXPECT_EQ(missing.status(), 404);
  // An unknown path gives 404 with an empty body.
  EXPECT_EQ(missing.body(), "");
}

/// Runs the loopback shell on a thread and talks to it like a browser.
class LoopbackShell : public testing::Test {
 protected:
  void SetUp() override {
    // The sink watches the log for the line announcing the opening URL and takes the port and key
    // from it; SetUp blocks until that line appears.
    logging::standard().setSink([this](std::string_view line) {
      std::smatch m;
      std::string text(line);
      if (std::regex_search(text, m, std::regex("Serving the page at http://127.0.0.1:(\\d+)/\\?key=([0-9a-f]+)"))) {
        address.set_value({std::stoi(m[1]), m[2]});
      }
    });
    shell::Options options;
    options.assets = &assets;
    // Wraps the asset handler so each request that reaches the router adds one to routed.
    options.assetMiddleware = [this](http::Handler assetHandler) {
      return [this, assetHandler](http::Response& response, http::Request& r) {
        ++routed;
        assetHandler(response, r);
      };
    };
    options.onStartup = [this](shell::Context ctx) { context.set_value(ctx); };
    options.onDomReady = [this](shell::Context) { domReady.set_value(); };
    options.bind.push_back({"App", "Greet", [](const nlohmann::json& args) -> nlohmann::json {
                              return "Hello " + args.at(0).get<std::string>();
                            }});
    // options is copied into the thread; runShell runs until TearDown quits the application, and
    // its result is checked after the join.
    runner = std::thread([this, options] { result = shell::runShell(options); });
    std::tie(port, key) = address.get_future().get();
    ctx = context.get_future().get();
  }

  void TearDown() override {
    shell::quitApplication(ctx);
    runner.join();
    EXPECT_TRUE(result.has_value());
    // The sink captured this fixture, so it is replaced with one writing to stderr before the
    // fixture goes away.
    logging::standard().setSink([](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  }

  httplib::Headers withCookie(httplib::Headers headers = {}) {
    // Adds the key cookie as a browser would send it after visiting the opening URL.
    headers.emplace("Cookie", "tarnwick-key=" + key);
    return headers;
  }

  std::promise<std::pair<int, std::string>> address;
  std::promise<shell::Context> context;
  std::promise<void> domReady;
  std::atomic<int> routed = 0;
  std::thread runner;
  core::Status result;
  int port = 0;
  std::string key;
  shell::Context ctx;
};

TEST_F(LoopbackShell, TheOpeningUrlSetsTheCookieAndOnlyThatAdmits) {
  httplib::Client client("127.0.0.1", port);

  auto refused = client.Get("/");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  auto opened = client.Get("/?key=" + key);
  ASSERT_TRUE(opened);
  // The opening URL answers 303 to / and sets the cookie, without the request reaching the router.
  EXPECT_EQ(opened->status, 303);
  EXPECT_EQ(opened->get_header_value("Location"), "/");
  EXPECT_EQ(opened->get_header_value("Set-Cookie"), "tarnwick-key=" + key + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(routed, 0);

  auto page = client.Get("/", withCookie());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The shell's transport and runtime scripts are injected before the page's title, and this is
  // the first request to reach the router.
  EXPECT_NE(page->body.find("<head><script src=\"/__shell/transport.js\"></script><script src=\"/__shell/runtime.js\"></script><title>"), std::string::npos);
  EXPECT_EQ(routed, 1);

  auto runtime = client.Get("/__shell/runtime.js", withCookie());
  ASSERT_TRUE(runtime);
  EXPECT_NE(runtime->body.find("EventsOn"), std::string::npos);
  EXPECT_EQ(routed, 1) << "the shell's own script does not pass the router";
}

TEST_F(LoopbackShell, ForeignHostsAndOriginsNeverReachTheRouter) {
  httplib::Client client("127.0.0.1", port);
  // A forged Host with a valid cookie, a foreign Origin on a POST and a POST without a key are all
  // refused before the router.
  auto rebound = client.Get("/", withCookie({{"Host", "attacker.example"}}));
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  auto foreign = client.Post("/fsm/go/cancel", withCookie({{"Origin", "http://attacker.example"}}), "", "text/plain");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  auto noKey = client.Post("/fsm/go/cancel", "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(noKey);
  EXPECT_EQ(noKey->status, 403);
  EXPECT_EQ(routed, 0);
}

TEST_F(LoopbackShell, EventsReachThePageInOrder) {
  std::promise<void> connected;
  std::string received;
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", port);
    bool first = true;
    // The first chunk signals that the stream is open; returning false closes it once event 3 is
    // in and the data ends on a message boundary.
    client.Get("/__shell/events", withCookie(), [&](const char* data, size_t length) {
      if (first) connected.set_value();
      first = false;
      received.append(data, length);
      return received.find("\"3\"") == std::string::npos || !received.ends_with("\n\n");
    });
  });
  connected.get_future().get();
  // Events are emitted only after the stream is connected, so none can be sent before the reader
  // listens.
  for (int i = 0; i < 4; ++i) shell::emitEvent(ctx, "log:append", {std::to_string(i), false});
  reader.join();
  // Each message is a JSON array of the events that were waiting.
  nlohmann::json events = nlohmann::json::array();
  // Splits the stream on blank lines; each data: message is a JSON array that may batch several
  // events, and these are flattened into one list.
  for (std::string_view rest = received; !rest.empty();) {
    const size_t end = rest.find("\n\n");
    ASSERT_NE(end, std::string_view::npos) << received;
    std::string_view message = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    if (message.starts_with(":")) continue;  // comment lines keep the stream open
    ASSERT_TRUE(message.starts_with("data: ")) << received;
    nlohmann::json batch = nlohmann::json::parse(message.substr(6));
    ASSERT_TRUE(batch.is_array() && !batch.empty()) << received;
    for (auto& event : batch) events.push_back(std::move(event));
  }
  nlohmann::json expected = nlohmann::json::array();
  for (int i = 0; i < 4; ++i) expected.push_back({{"name", "log:append"}, {"data", {std::to_string(i), false}}});
  // All four events arrive exactly once and in emit order, however they were batched.
  EXPECT_EQ(events, expected);
}

TEST_F(LoopbackShell, BoundMethodsAndThePageLoadedSignal) {
  httplib::Client client("127.0.0.1", port);
  // A call names the bound object and method and passes args as a JSON array; the return value
  // comes back in a result field.
  auto greeted = client.Post("/__shell/call", withCookie(), R"({"object":"App","method":"Greet","args":["Ann"]})",
                             "application/json");
  ASSERT_TRUE(greeted);
  EXPECT_EQ(greeted->body, R"({"result":"Hello Ann"})");
  auto unknown = client.Post("/__shell/call", withCookie(), R"({"object":"App","method":"Nope","args":[]})",
                             "application/json");
  ASSERT_TRUE(unknown);
  // An unknown method gives 404.
  EXPECT_EQ(unknown->status, 404);

  auto ready = client.Post("/__shell/ready", withCookie(), "", "text/plain");
  ASSERT_TRUE(ready);
  // The ready endpoint answers 204 and triggers onDomReady, which the test then waits for.
  EXPECT_EQ(ready->status, 204);
  domReady.get_future().get();
}

}  // namespace
