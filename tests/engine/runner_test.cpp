#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standin.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;

class RunInstallScript : public StandinTest {
 protected:
  /// The html of every log line, checking each is an appended line.
  std::vector<std::string> appendedLines() const {
    std::vector<std::string> lines;
    for (const auto& event : page->logEvents()) {
      // Every runner line carries replace false explicitly; a missing flag or true fails the test.
      EXPECT_EQ(event.replace, false) << event.html;
      lines.push_back(event.html);
    }
    return lines;
  }
};

TEST_F(RunInstallScript, PassesTheFormAsScriptParameters) {
  const std::string script = (workDir() / "install.ps1").string();
  // Builds the expected echo: fixed powershell options, the script's full path in the working
  // folder, -token and -backendHost with their values, then a -no_ switch for each box left
  // unticked.
  auto expected = [&](std::string token, std::string backend, std::vector<std::string> switches) {
    std::vector<std::string> args = {"-NonInteractive", "-NoProfile", "-ExecutionPolicy", "Bypass",
                                     "-File", script, "-token", token, "-backendHost", backend};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<std::string> lines;
    for (const auto& arg : args) lines.push_back(logLine("[" + arg + "]"));
    return lines;
  };
  struct Case {
    const char* name;
    core::FormValues form;
    std::vector<std::string> lines;
  };
  // Only the first value of a field is used, a box counts as ticked only when its value is exactly
  // "on", and a missing field or one with no value gives an empty argument.
  const std::vector<Case> cases = {
      {"both ticked",
       {{"token", {"1.0.0,abc", "second"}}, {"backend-url", {"https://b.example"}},
        {"edr", {"on"}}, {"extension", {"on"}}},
       expected("1.0.0,abc", "https://b.example", {})},
      {"neither ticked",
       {{"token", {"t"}}, {"backend-url", {"b"}}},
       expected("t", "b", {"-no_bitdefender", "-no_chrome_extension"})},
      {"only the extension ticked, edr not exactly on",
       {{"token", {"t"}}, {"backend-url", {"b"}}, {"edr", {"true"}}, {"extension", {"on"}}},
       expected("t", "b", {"-no_bitdefender"})},
      {"only edr ticked, extension empty",
       {{"token", {"t"}}, {"backend-url", {"b"}}, {"edr", {"on"}}, {"extension", {""}}},
       expected("t", "b", {"-no_chrome_extension"})},
      {"no token, backend without a value",
       {{"backend-url", {}}, {"edr", {"1"}}},
       expected("", "", {"-no_bitdefender", "-no_chrome_extension"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages pile up across cases, so the earlier ones are dropped by count before comparing.
    auto before = page->messages().size();

    auto result = installer.runInstallScript("install.ps1", c.form);

    ASSERT_TRUE(result.has_value()) << result.error().message();
    auto lines = appendedLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(RunInstallScript, StreamsBothOutputStreamsInOrderAsHtmlLines) {
  setenv("STANDIN_MODE", "output", 1);
  setenv("STANDIN_EXIT", "1", 1);
  // The runner writes its process log to stderr, which is captured here so the log can be
  // searched.
  testing::internal::CaptureStderr();

  auto result = installer.runInstallScript("install.ps1", {});

  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.has_value());
  // A nonzero exit becomes an error, but the lines streamed before it still reach the page.
  EXPECT_EQ(result.error().message(), "exit status 1");
  // CR LF ends a line and then an empty one; the last line comes without a line end.
  EXPECT_EQ(appendedLines(), (std::vector<std::string>{
                                 logLine("<span class=\"ansi-32\">green</span> &lt;b&gt;"),
                                 logLine(""),
                                 logLine("to stderr"),
                                 logLine("after &amp; before"),
                                 logLine("last"),
                             }));
  // The log records each output line in its escaped html form, the empty line included.
  EXPECT_NE(log.find("INFO Command output line=\"after &amp; before\""), std::string::npos) << log;
  EXPECT_NE(log.find("INFO Command output line=\"\""), std::string::npos) << log;
}

TEST_F(RunInstallScript, TheTokenNeverReachesTheLogEvenWhenTheScriptEchoesIt) {
  const std::string token = "1.0.0,s3cr&t";
  testing::internal::CaptureStderr();

  auto result = installer.runInstallScript("install.ps1", {{"token", {token}}});

  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(log.find("s3cr"), std::string::npos) << log;
  // No part of the secret may reach the log; the echoed line is logged as [[redacted]]. On the
  // page, index 7 is the token's value: five options and the script path come first, then -token.
  EXPECT_NE(log.find("line=[[redacted]]"), std::string::npos) << log;
  // The page shows what the script printed.
  EXPECT_EQ(appendedLines()[7], logLine("[1.0.0,s3cr&amp;t]"));
}

TEST_F(RunInstallScript, AMissingProgramSendsNoLine) {
  // PATH names only a folder that does not exist, so no powershell is found. The error names the
  // program, and nothing is sent to the page.
  setenv("PATH", (tmp / "nothing-here").c_str(), 1);

  auto result = installer.runInstallScript("install.ps1", {});

  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message().find("powershell"), std::string::npos);
  EXPECT_TRUE(page->messages().empty());
  EXPECT_FALSE(standinRan());
}

TEST_F(RunInstallScript, NeverRunsAPowershellFromTheCurrentDirectory) {
  fs::path here = tmp / "here";
  fs::create_directory(here);
  fs::path planted = tmp / "planted-ran";
  // If the planted program ever ran, it would create the planted-ran file.
  writeFile(here / "powershell", "#!/bin/sh\n: > " + planted.string() + "\n", 0755);
  fs::path previous = fs::current_path();
  fs::current_path(here);

  // Reached through a relative entry of the search path: refused.
  setenv("PATH", ((tmp / "nothing-here").string() + ":.").c_str(), 1);
  // With "." on the search path and the planted program in the current directory, the lookup must
  // refuse it.
  EXPECT_FALSE(installer.runInstallScript("install.ps1", {}).has_value());
  EXPECT_FALSE(fs::exists(planted));

  // Beside one on the search path: that one or none runs, never the planted one.
  setenv("PATH", bin.c_str(), 1);
  installer.runInstallScript("install.ps1", {});
  EXPECT_FALSE(fs::exists(planted));
  // Restores the working directory before TearDown removes tmp.
  fs::current_path(previous);
}

}  // namespace
}  // namespace engine_test
