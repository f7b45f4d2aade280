/*
 * Tests platform::lookPath and platform::runProcess using small shell scripts written into a
 * temporary bin folder, which ProcessTest puts first on PATH. The working directory is moved to a
 * separate work folder so lookups in the current directory can be checked. runProcess receives a
 * program name, its arguments, a callback for output chunks and a stop token. Tests check the
 * exact output, the error text for failed exits and signals, and that stopping kills the child and
 * its children. SetUp and TearDown save and restore PATH and the working directory, which are
 * shared by the whole process.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "temp_dir.h"

namespace {

/// A temporary folder with a bin/ folder of stand-in programs, PATH set to
/// bin/ followed by the usual PATH, and the current directory at work/.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // If PATH is unset, an empty string is saved, and TearDown writes it back as an empty PATH.
    savedPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    mkdir(bin().c_str(), 0700);
    mkdir(work().c_str(), 0700);
    setPath(bin() + ":" + savedPath_);
    ASSERT_NE(getcwd(savedCwd_, sizeof savedCwd_), nullptr);
    // Tests run with work/ as the current directory, so scripts placed there show whether the
    // current directory is searched.
    ASSERT_EQ(chdir(work().c_str()), 0);
  }
  void TearDown() override {
    setPath(savedPath_);
    ASSERT_EQ(chdir(savedCwd_), 0);
  }

  std::string bin() const { return tmp_ / "bin"; }
  std::string work() const { return tmp_ / "work"; }
  void setPath(const std::string& path) { setenv("PATH", path.c_str(), 1); }

  /// Writes an executable shell script called `name` into `dir`.
  void script(const std::string& dir, const std::string& name, const std::string& body) {
    writeFile(dir + "/" + name, "#!/bin/sh\n" + body + "\n", 0755);
  }

  /// Runs `name` and collects everything it prints.
  core::Status run(const std::string& name, std::string& output, std::vector<std::string> args = {}) {
    // An empty stop token means the run cannot be cancelled.
    return platform::runProcess({name, std::move(args)},
                                [&](std::string_view chunk) { output.append(chunk); }, {});
  }

  TempDir tmp_;
  std::string savedPath_;
  char savedCwd_[4096] = {};
};

TEST_F(ProcessTest, LookPath) {
  script(bin(), "tool", "true");
  // A non-executable file and a folder share bin/ with tool; neither of them counts as found.
  writeFile(bin() + "/plain", "not a program", 0644);
  mkdir((bin() + "/folder").c_str(), 0755);
  script(work(), "here", "true");

  // A nonexistent entry is skipped and an empty PATH finds nothing. An empty entry, whether in the
  // middle or at the end, means the current directory, and a match there is refused rather than
  // searched past. A name containing a slash is returned as given, without a PATH search.
  struct Case {
    std::string path;
    std::string program;
    std::string found;  // empty when an error is expected
    std::string error;
  } cases[] = {
      {bin(), "tool", bin() + "/tool", ""},
      {"/nonexistent:" + bin(), "tool", bin() + "/tool", ""},
      {bin(), "missing", "", R"(exec: "missing": executable file not found in $PATH)"},
      {bin(), "plain", "", R"(exec: "plain": executable file not found in $PATH)"},
      {bin(), "folder", "", R"(exec: "folder": executable file not found in $PATH)"},
      {"", "tool", "", R"(exec: "tool": executable file not found in $PATH)"},
      // The current directory, named or as an empty entry, is never searched.
      {".:" + bin(), "here", "", R"(exec: "here": cannot run executable found relative to current directory)"},
      {bin() + "::/nonexistent", "here", "",
       R"(exec: "here": cannot run executable found relative to current directory)"},
      {bin() + ":", "here", "", R"(exec: "here": cannot run executable found relative to current directory)"},
      // Found on the path first, the one in the current directory does not matter.
      {bin() + ":.", "tool", bin() + "/tool", ""},
      {bin(), "./here", "./here", ""},
  };
  // PATH is set for each case; TearDown restores it after the loop.
  for (const Case& c : cases) {
    setPath(c.path);
    auto found = platform::lookPath(c.program);
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.path << " " << c.program << ": " << found.error().message();
      EXPECT_EQ(*found, c.found);
    } else {
      ASSERT_FALSE(found) << c.path << " " << c.program;
      EXPECT_EQ(found.error().message(), c.error);
    }
  }
}

TEST_F(ProcessTest, NeverRunsAProgramFromTheCurrentDirectory) {
  // The script would leave a file named ran behind if it were ever executed.
  script(work(), "powershell", "touch ran");
  // The leading empty entry puts the current directory first on PATH.
  setPath(":" + savedPath_);
  std::string output;
  auto result = run("powershell", output);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            R"(exec: "powershell": cannot run executable found relative to current directory)");
  EXPECT_FALSE(std::filesystem::exists(work() + "/ran"));
}

TEST_F(ProcessTest, OutputAndErrorShareOnePipeInWriteOrder) {
  // Both streams must reach the callback through one pipe to keep their interleaved order;
  // carriage returns pass through untouched, and output without a final newline is still
  // delivered.
  script(bin(), "powershell", "echo out1; echo err1 >&2; echo out2; echo err2 >&2; printf 'a\\r\\nb\\r\\nlast'");
  std::string output;
  ASSERT_TRUE(run("powershell", output));
  EXPECT_EQ(output, "out1\nerr1\nout2\nerr2\na\r\nb\r\nlast");
}

TEST_F(ProcessTest, PassesArgumentsAsTheyAre) {
  script(bin(), "powershell", R"(for a in "$@"; do printf '[%s]' "$a"; done)");
  std::string output;
  ASSERT_TRUE(run("powershell", output, {"-token", "", "with blank", "\"quoted\""}));
  EXPECT_EQ(output, R"([-token][][with blank]["quoted"])");
}

TEST_F(ProcessTest, StandardInputIsTheNullDevice) {
  // cat reads standard input to its end; with the null device that end comes at once, so cat
  // prints nothing and the script goes on to print done.
  script(bin(), "powershell", "cat; echo done");
  std::string output;
  ASSERT_TRUE(run("powershell", output));
  EXPECT_EQ(output, "done\n");
}

TEST_F(ProcessTest, FailureTexts) {
  // Exit codes and deaths by signal each map to a fixed message.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"echo partial; exit 1", "exit status 1"},
      {"exit 255", "exit status 255"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
      {"ulimit -c 0; kill -SEGV $$", "signal: segmentation fault"},
  };
  for (const Case& c : cases) {
    script(bin(), "powershell", c.body);
    std::string output;
    auto result = run("powershell", output);
    ASSERT_FALSE(result) << c.body;
    EXPECT_EQ(result.error().message(), c.error) << c.body;
  }
  // Output printed before a failing exit still reaches the callback.
  script(bin(), "powershell", "echo partial; exit 1");
  std::string output;
  ASSERT_FALSE(run("powershell", output));
  EXPECT_EQ(output, "partial\n");
}

TEST_F(ProcessTest, WaitsForAGrandchildHoldingThePipe) {
  // The script ends at once; its background child still writes later.
  script(bin(), "powershell", "(sleep 0.2; echo late) & echo early");
  std::string output;
  // runProcess returns only after the pipe is closed by every holder, here once the background
  // child prints late about 0.2 seconds later.
  ASSERT_TRUE(run("powershell", output));
  EXPECT_EQ(output, "early\nlate\n");
}

// Gone, a zombie, or with SIGKILL already on its way.
bool deadOrDying(pid_t pid) {
  // A missing /proc entry means the process is gone. State: is followed by a tab, so line[7] is
  // the state letter, Z for zombie or X for dead. SigPnd and ShdPnd hold hex masks where signal n
  // is bit n - 1, so SIGKILL 9 is bit 8, 0x100.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return true;
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("State:\t") && (line[7] == 'Z' || line[7] == 'X')) return true;
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      unsigned long long pending = std::stoull(line.substr(7), nullptr, 16);
      if ((pending & (1ull << (SIGKILL - 1))) != 0) return true;
    }
  }
  return false;
}

TEST_F(ProcessTest, StopKillsTheChildAndItsChildren) {
  // The script prints its own pid and the background sleep's pid on one line, then waits, so it
  // runs until it is stopped.
  script(bin(), "powershell", "sleep 60 & echo \"pids $$ $!\"; wait");
  std::promise<std::string> announced;
  std::string seen;
  std::stop_source stop;
  std::thread runner;
  core::Status result;
  runner = std::thread([&] {
    result = platform::runProcess(
        {"powershell", {}},
        [&](std::string_view chunk) {
          seen.append(chunk);
          // The first complete line carries both pids; the promise hands it to the test thread.
          if (seen.ends_with('\n')) announced.set_value(seen);
        },
        stop.get_token());
  });
  std::istringstream line(announced.get_future().get());
  std::string word;
  pid_t child = 0, grandchild = 0;
  line >> word >> child >> grandchild;
  ASSERT_EQ(word, "pids");

  // The stop comes only once both pids are known, so the grandchild exists; both must then be dead
  // or dying, which shows the stop reaches past the direct child.
  stop.request_stop();
  runner.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "context canceled");
  EXPECT_TRUE(deadOrDying(child));
  EXPECT_TRUE(deadOrDying(grandchild));
}

TEST_F(ProcessTest, StopBeforeStartRunsNothing) {
  script(bin(), "powershell", "touch ran");
  std::stop_source stop;
  // A stop requested before the call means no process starts, as the absent ran file shows.
  stop.request_stop();
  auto result = platform::runProcess({"powershell", {}}, [](std::string_view) {}, stop.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "context canceled");
  EXPECT_FALSE(std::filesystem::exists(work() + "/ran"));
}

}  // namespace
