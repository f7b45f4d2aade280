#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture_servers.h"
#include "standin.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;

// The body served at /install.ps1; the success test checks that the downloaded file equals it byte
// for byte.
const std::string scriptContent = "Write-Output \"installing\"\n";
// The lower-case hex digest the installer computes for scriptContent, as the mismatch case shows
// by expecting it after "got".
const std::string scriptDigest = "995fddc9982c5f9e62bfc665d9fc25ded675b25b679802a2959164848844d3e9";

// /missing answers 404 with no body and gives the bad-status failure case.
void serveScript(httplib::Server& server) {
  server.Get("/install.ps1", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(scriptContent, "text/plain");
  });
  server.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
}

class Install : public StandinTest {
 protected:
  // Started before the first test and reset after the last, so every test in the suite talks to
  // the same port.
  static void SetUpTestSuite() { server = std::make_unique<FixtureServer>(serveScript); }
  static void TearDownTestSuite() { server.reset(); }
  static std::unique_ptr<FixtureServer> server;

  // Defaults to the correct digest; passing another digest forces a checksum mismatch before any
  // script runs.
  app::ScriptSource source(std::string digest = scriptDigest) const {
    return {server->url("/install.ps1"), std::move(digest)};
  }
  // The token defaults to a version and secret pair, and backend-url is fixed, so only the token
  // varies between tests.
  static core::FormValuesPtr form(std::string token = "1.0.0,t0ken") {
    return std::make_shared<const core::FormValues>(core::FormValues{
        {"token", {std::move(token)}}, {"backend-url", {"https://backend.example"}}});
  }
  /// The lines appended (not replacing) to the log view.
  std::vector<std::string> appended() const {
    std::vector<std::string> lines;
    // An event with replace true overwrites the line before it. An event whose replace is missing,
    // like the completion line, or false stays on the page.
    for (const auto& event : page->logEvents()) {
      if (event.replace != true) lines.push_back(event.html);
    }
    return lines;
  }
};
std::unique_ptr<FixtureServer> Install::server;

TEST_F(Install, ASuccessEndsWithTheCompletionLineAlone) {
  setenv("STANDIN_MODE", "output", 1);

  // The digest is given in upper case, so a success here shows that the comparison ignores letter
  // case.
  installer.install(form(), source(
      "995FDDC9982C5F9E62BFC665D9FC25DED675B25B679802A2959164848844D3E9"));

  auto events = page->logEvents();
  // At least the Downloading line, some script output and the completion line.
  ASSERT_GE(events.size(), 4u);
  EXPECT_TRUE(events[0].html.starts_with(logLineStart("Downloading "))) << events[0].html;
  EXPECT_EQ(events.back().html, app::completionLine);
  // The completion line is sent with a single argument and no replace flag.
  EXPECT_EQ(events.back().argumentCount, 1u);
  EXPECT_EQ(readFile(workDir() / "install.ps1"), scriptContent);
  EXPECT_EQ(appended(), (std::vector<std::string>{
                            logLine("<span class=\"ansi-32\">green</span> &lt;b&gt;"),
                            logLine(""),
                            logLine("to stderr"),
                            logLine("after &amp; before"),
                            logLine("last"),
                            std::string(app::completionLine),
                        }));
}

TEST_F(Install, AFailureSendsOneEscapedFailureLineAndNothingAfter) {
  setenv("STANDIN_MODE", "quiet", 1);
  struct Case {
    const char* name;
    std::string url;
    std::string digest;
    const char* exitStatus;
    std::string line;  // the start of the failure line's text
    bool scriptRuns;
  };
  // A digest of 64 zeros never matches. "<bad>&url" cannot become a request, and its markup must
  // appear escaped in the line. Exit status 1 is the only case that reaches the script.
  const std::vector<Case> cases = {
      {"digest differs", server->url("/install.ps1"), std::string(64, '0'), "0",
       "Failed to download installer script: checksum mismatch for install.ps1: expected " +
           std::string(64, '0') + ", got " + scriptDigest,
       false},
      {"answer 404", server->url("/missing"), scriptDigest, "0",
       "Failed to download installer script: failed to download " + server->url("/missing") +
           ": status 404",
       false},
      {"markup in the error", "<bad>&url", scriptDigest, "0",
       "Failed to download installer script: failed to create request for &lt;bad&gt;&amp;url: ",
       false},
      {"script exits with 1", server->url("/install.ps1"), scriptDigest, "1",
       "Installation failed: exit status 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the marker makes standinRan() answer for this case alone.
    fs::remove(marker);
    setenv("STANDIN_EXIT", c.exitStatus, 1);
    // Lines pile up on the same page across cases, so exactly one new line is expected beyond the
    // previous count.
    auto before = appended().size();

    installer.install(form(), {c.url, c.digest});

    auto lines = appended();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_TRUE(lines.back().starts_with(logLineStart(c.line)))
        << lines.back();
    // The failure line must also be the last event of any kind, so no replacing event follows it.
    EXPECT_EQ(page->logEvents().back().html, lines.back());
    EXPECT_EQ(standinRan(), c.scriptRuns);
  }
}

TEST_F(Install, TheTokenAppearsInNoLogLineAndNoOwnEvent) {
  const std::string token = "1.0.0,TOPSECRET";
  // Both standard streams are captured across a success and a 404 failure. The secret must show in
  // neither, and the form's log entry must show the token as [redacted].
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();

  installer.install(form(token), source());
  installer.install(form(token), {server->url("/missing"), scriptDigest});

  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("TOPSECRET"), std::string::npos) << out;
  EXPECT_EQ(err.find("TOPSECRET"), std::string::npos) << err;
  EXPECT_NE(err.find("WARN Installing with form data form=\"map[backend-url:[https://backend.example] "
                     "token:[[redacted]]]\""),
            std::string::npos)
      << err;
  // Only the script's own echo of its argument shows it, on the page.
  std::vector<std::string> showing;
  for (const auto& event : page->logEvents()) {
    if (event.html.find("TOPSECRET") != std::string::npos) showing.push_back(event.html);
  }
  EXPECT_EQ(showing, std::vector<std::string>{logLine("[" + token + "]")});
}

/// Waits for `pid` to end; false if it is still running after a generous bound
/// (the SIGKILL lands asynchronously, so it may take a moment).
bool processEnds(pid_t pid) {
  int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // ESRCH means no such process, so the process has already ended.
  if (handle < 0) return errno == ESRCH;  // already gone and reaped
  pollfd ended{.fd = handle, .events = POLLIN, .revents = 0};
  // Waits at most 30 seconds: 1 means it exited, 0 means it is still running.
  int ready = poll(&ended, 1, 30'000);
  close(handle);
  return ready == 1;
}

TEST_F(Install, StopEndsTheScriptAndItsChildAndSendsNothingMore) {
  setenv("STANDIN_MODE", "sleep", 1);
  std::thread installation([&] { installer.install(form(), source()); });
  page->waitUntil([](const nlohmann::json& message) {
    return message.at("data").at(0) == logLine("started");
  });

  // After stop and join, the last event must still be "started": no failure or completion line is
  // sent after a stop.
  installer.stopInstallation();
  installation.join();

  auto events = page->logEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().html, logLine("started"));
  pid_t child = std::stoi(readFile(tmp / "child.pid"));
  EXPECT_TRUE(processEnds(child));
}

}  // namespace
}  // namespace engine_test
