// Ground for the fault-injection tests: whole installations (App::install)
// against servers and a `powershell` stand-in that misbehave on request, the
// standard log captured, every wait bounded, and after each test a check that
// no process of the test is left and that the token showed nowhere.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "standin.h"

namespace faults_test {

namespace fs = std::filesystem;
using engine_test::logLine;
using engine_test::logLineStart;

/// Far beyond what any case needs; only a hang reaches it.
inline constexpr auto hangBound = std::chrono::seconds(60);

/// A token of the form's shape; "faultsecret" must show in no log.
inline const std::string secret = "faultsecret";
inline const std::string token = "1.0.0," + secret + std::string(43, 'q');

inline constexpr std::string_view failedDownload = "Failed to download installer script: ";
inline constexpr std::string_view failedRun = "Installation failed: ";

/// A stand-in that marks that it ran, notes its pid, then does what FAULT says.
inline constexpr std::string_view faultyStandin = R"(#!/bin/sh
: > "$STANDIN_MARKER"
echo $$ > "$FAULT_DIR/standin.pid"
case "$FAULT" in
  crash) ulimit -c 0; kill -SEGV $$ ;;
  killed) kill -KILL $$ ;;
  flood) head -c "$FLOOD_BYTES" /dev/zero | tr '\0' x; exit 0 ;;
  holder) (read go < "$FAULT_DIR/release"; echo late) & ;;
  bytes) printf 'caf\351 \000 \377\n' ;;
esac
echo done
)";

inline std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

/// Processes other than this one whose command line or environment holds
/// `needle`: the stand-in and everything it started inherit the test's TMPDIR.
inline std::vector<pid_t> processesMentioning(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (pid == getpid()) continue;
    for (const char* part : {"cmdline", "environ"}) {
      if (engine_test::readFile(entry.path() / part).find(needle) != std::string::npos) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

/// Waits, within a bound, for `pid` to end (a zombie has ended).
inline bool endsWithinBound(pid_t pid) {
  int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (handle < 0) return errno == ESRCH;
  pollfd ended{.fd = handle, .events = POLLIN, .revents = 0};
  int ready = poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(hangBound).count()));
  close(handle);
  return ready == 1;
}

class InstallFault : public engine_test::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    engine_test::writeFile(bin / "powershell", faultyStandin, 0755);
    setenv("FAULT", "none", 1);
    setenv("FAULT_DIR", tmp.c_str(), 1);
    logging::standard().setSink([this](std::string_view line) { keepLogLine(line); });
  }

  void TearDown() override {
    logging::standard().setSink([](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
    for (pid_t pid : processesMentioning(tmp.string())) {
      EXPECT_TRUE(endsWithinBound(pid)) << "process " << pid << " of this test is still running";
    }
    EXPECT_EQ(log().find(secret), std::string::npos) << "the token reached the log";
    for (const auto& message : page->messages()) {
      EXPECT_EQ(message.dump().find(secret), std::string::npos) << "the token reached the page";
    }
    StandinTest::TearDown();
  }

  static core::FormValuesPtr form() {
    return std::make_shared<const core::FormValues>(
        core::FormValues{{"token", {token}}, {"backend-url", {"https://backend.example"}}, {"edr", {"on"}}});
  }

  /// Starts the installation on a thread of its own.
  std::future<void> startInstall(app::ScriptSource source) {
    return std::async(std::launch::async, [this, source] { installer.install(form(), source); });
  }

  /// Waits for the installation to return; a hang fails the test and is
  /// ended by a stop instead of blocking the run.
  void finish(std::future<void>& installation) {
    if (installation.wait_for(hangBound) != std::future_status::ready) {
      ADD_FAILURE() << "install did not return";
      installer.stopInstallation();
    }
    installation.get();
  }

  void install(app::ScriptSource source) {
    auto installation = startInstall(std::move(source));
    finish(installation);
  }

  /// Waits, within the bound, until `arrived` holds.
  static bool eventually(const std::function<bool()>& arrived) {
    auto deadline = std::chrono::steady_clock::now() + hangBound;
    while (!arrived()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  /// Waits, within the bound, until the page has received a line satisfying `wanted`.
  bool pageShows(const std::function<bool(const std::string& html)>& wanted) const {
    return eventually([&] {
      auto events = page->logEvents();
      return std::any_of(events.begin(), events.end(), [&](const auto& event) { return wanted(event.html); });
    });
  }

  /// The lines appended to the log view (progress reports replace, so are left out).
  std::vector<std::string> appended() const {
    std::vector<std::string> lines;
    for (const auto& event : page->logEvents()) {
      if (event.replace != true) lines.push_back(event.html);
    }
    return lines;
  }

  static bool isFailureLine(const std::string& html) {
    return html.starts_with(logLineStart(failedDownload)) || html.starts_with(logLineStart(failedRun));
  }

  /// The installation ended with exactly one failure line, beginning with
  /// `text`, as its last line, and no completion line.
  void expectFailureLine(const std::string& text, size_t from = 0) const {
    std::vector<std::string> lines = appended();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with(logLineStart(text))) << lines.back();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isFailureLine), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), app::completionLine), 0);
  }

  std::string log() const {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  pid_t standinPid() const { return std::stoi(engine_test::readFile(tmp / "standin.pid")); }

  engine_test::SavedEnv savedFault{"FAULT"};
  engine_test::SavedEnv savedFaultDir{"FAULT_DIR"};
  engine_test::SavedEnv savedFlood{"FLOOD_BYTES"};

 private:
  /// Keeps the whole line for the test; passes it on to stderr cut short, so
  /// a flood of output does not flood the run's own log.
  void keepLogLine(std::string_view line) {
    {
      std::lock_guard lock(logMutex_);
      log_.append(line);
    }
    constexpr size_t shown = 2000;
    if (line.size() <= shown) {
      std::fwrite(line.data(), 1, line.size(), stderr);
    } else {
      std::string cut = fmt::format("{}... [{} bytes]\n", line.substr(0, shown), line.size());
      std::fwrite(cut.data(), 1, cut.size(), stderr);
    }
  }

  mutable std::mutex logMutex_;
  std::string log_;
};

}  // namespace faults_test
