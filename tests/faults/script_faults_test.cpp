// Installations whose verified script misbehaves under PowerShell: it dies,
// floods its output, or leaves a child holding the output pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "faults_fixture.h"
#include "fixture_servers.h"

namespace faults_test {
namespace {

const std::string script = "Write-Output \"installing\"\n";

void serveScript(httplib::Server& server) {
  server.Get("/install.ps1",
             [](const httplib::Request&, httplib::Response& res) { res.set_content(script, "text/plain"); });
}

class ScriptFault : public InstallFault {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<engine_test::FixtureServer>(serveScript); }
  static void TearDownTestSuite() { server.reset(); }
  static std::unique_ptr<engine_test::FixtureServer> server;

  app::ScriptSource source() const { return {server->url("/install.ps1"), sha256Hex(script)}; }
};
std::unique_ptr<engine_test::FixtureServer> ScriptFault::server;

TEST_F(ScriptFault, AScriptKilledBySignalEndsWithTheFailureLine) {
  struct Case {
    const char* fault;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"crash", fmt::format("{}signal: segmentation fault", failedRun)},
      {"killed", fmt::format("{}signal: killed", failedRun)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    setenv("FAULT", c.fault, 1);
    fs::remove(marker);
    size_t before = appended().size();

    install(source());

    expectFailureLine(c.line, before);
    EXPECT_EQ(appended().back(), logLine(c.line));
    EXPECT_TRUE(standinRan());  // it ran: its digest had passed
  }
}

TEST_F(ScriptFault, OutputWithoutALineEndArrivesOnceAsOneLineAtTheEnd) {
  // The line writer has no limit by design: the whole flood is one line.
  constexpr size_t flood = 8 * 1024 * 1024;
  setenv("FAULT", "flood", 1);
  setenv("FLOOD_BYTES", std::to_string(flood).c_str(), 1);

  install(source());

  std::vector<std::string> lines = appended();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), logLine("").size() + flood);
  EXPECT_EQ(lines[0], logLine(std::string(flood, 'x')));
  EXPECT_EQ(lines[1], app::completionLine);
  std::string text = log();
  size_t first = text.find("INFO Command output");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("INFO Command output", first + 1), std::string::npos);
}

TEST_F(ScriptFault, BytesThatAreNotTextReachThePageAsReplacementCharacters) {
  // Windows PowerShell may well print in a legacy code page.
  setenv("FAULT", "bytes", 1);

  install(source());

  EXPECT_EQ(appended(), (std::vector<std::string>{logLine(std::string("caf\uFFFD \0 \uFFFD", 12)), logLine("done"),
                                                  std::string(app::completionLine)}));
  EXPECT_NE(log().find("INFO Command output line=\"caf\\xe9 \\x00 \\xff\""), std::string::npos);
}

class PipeHolder : public ScriptFault {
 protected:
  void SetUp() override {
    ScriptFault::SetUp();
    setenv("FAULT", "holder", 1);
    ASSERT_EQ(mkfifo((tmp / "release").c_str(), 0600), 0);
  }

  /// Starts the installation and returns once the stand-in itself has
  /// ended, leaving its child (waiting on the fifo) with the pipe.
  std::future<void> startAndLeaveTheChild() {
    auto installation = startInstall(source());
    EXPECT_TRUE(pageShows([](const std::string& html) { return html == logLine("done"); }));
    EXPECT_TRUE(endsWithinBound(standinPid()));
    EXPECT_FALSE(processesMentioning(tmp.string()).empty()) << "the child should still be there";
    return installation;
  }
};

TEST_F(PipeHolder, TheRunEndsWhenTheChildClosesThePipe) {
  auto installation = startAndLeaveTheChild();
  // The script has ended, but its child still holds the output pipe.
  EXPECT_NE(installation.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  int release = open((tmp / "release").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(release, 0);
  ASSERT_EQ(write(release, "go\n", 3), 3);
  close(release);
  finish(installation);

  EXPECT_EQ(appended(),
            (std::vector<std::string>{logLine("done"), logLine("late"), std::string(app::completionLine)}));
}

TEST_F(PipeHolder, AStopEndsTheChildAndTheRun) {
  auto installation = startAndLeaveTheChild();

  installer.stopInstallation();
  finish(installation);

  // No failure line and no completion line; TearDown checks that the child is gone.
  EXPECT_EQ(appended(), std::vector<std::string>{logLine("done")});
}

}  // namespace
}  // namespace faults_test
