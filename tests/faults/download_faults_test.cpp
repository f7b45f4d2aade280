// Installations whose download or working folder fails: each ends with one
// failure line, and no script runs unless its digest has passed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>

#include <memory>
#include <string>
#include <vector>

#include "faults_fixture.h"
#include "fixture_servers.h"

namespace faults_test {
namespace {

using engine_test::FixtureServer;
using engine_test::MisbehavingServer;

// Served at /install.ps1. good() pairs that URL with this script's digest.
const std::string script = "Write-Output \"installing\"\n";

void serveScripts(httplib::Server& server) {
  server.Get("/install.ps1",
             [](const httplib::Request&, httplib::Response& res) { res.set_content(script, "text/plain"); });
  // 256 KiB, four times the 64k tmpfs that FullWorkingFolder mounts, so the write must run out of
  // space.
  server.Get("/large.ps1", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(256 * 1024, '#'), "text/plain");
  });
  server.Get("/error", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  // /loop redirects to itself until the client's redirect limit ends it. /local redirects to a
  // file: address that must not be followed.
  server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  server.Get("/local",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
}

class DownloadFault : public InstallFault {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<FixtureServer>(serveScripts); }
  static void TearDownTestSuite() { server.reset(); }
  static std::unique_ptr<FixtureServer> server;

  app::ScriptSource good() const { return {server->url("/install.ps1"), sha256Hex(script)}; }
};
std::unique_ptr<FixtureServer> DownloadFault::server;

TEST_F(DownloadFault, BadAnswersAndBrokenBodiesNeverRunAScript) {
  // Cases with a raw answer use a MisbehavingServer that sends it and cuts the connection; the
  // others fetch their path from the suite server.
  const std::string head = "HTTP/1.1 200 OK\r\n";
  // A second command is appended to the script, but the head of the longer-body case declares only
  // script.size() bytes.
  const std::string sent = script + "Remove-Item -Recurse C:\\\n";  // more than declared
  struct Case {
    const char* name;
    std::string path;  // on the well-behaved server, or
    std::string raw;   // one raw answer, after which the connection is cut
    std::string digest;
    std::string line;  // the failure line's start
  };
  // The client's error text reaches the line HTML-escaped, hence &#34; around file. For the short
  // body, the script is 26 bytes, so 100 - 26 = 74 remain. The gzip case declares 12 bytes of a
  // body that is not gzip, so decoding fails at the header.
  const std::vector<Case> cases = {
      {"answer 500", "/error", "", sha256Hex(script),
       fmt::format("{}failed to download {}: status 500", failedDownload, server->url("/error"))},
      {"redirect loop", "/loop", "", sha256Hex(script),
       fmt::format("{}failed to download {}: stopped after 10 redirects", failedDownload, server->url("/loop"))},
      // Only http and https are followed: never a local file.
      {"redirect to a file: address", "/local", "", sha256Hex(script),
       fmt::format("{}failed to download {}: Protocol &#34;file&#34; not supported or disabled in libcurl",
                   failedDownload, server->url("/local"))},
      {"connection cut inside a chunked body", "", head + "Transfer-Encoding: chunked\r\n\r\n5\r\nWrite\r\n",
       sha256Hex(script),
       fmt::format("{}failed to write file install.ps1: transfer closed with outstanding read data remaining",
                   failedDownload)},
      {"body shorter than declared", "", head + "Content-Length: 100\r\n\r\n" + script, sha256Hex(script),
       fmt::format("{}failed to write file install.ps1: transfer closed with {} bytes remaining to read",
                   failedDownload, 100 - script.size())},
      {"compressed body that does not decompress", "",
       head + "Content-Encoding: gzip\r\nContent-Length: 12\r\n\r\nnot gzip at all", sha256Hex(script),
       fmt::format(
           "{}failed to write file install.ps1: Error while processing content unencoding: incorrect header check",
           failedDownload)},
      // The client keeps the declared bytes only; the digest of what was sent
      // in all does not match them.
      {"body longer than declared, digest of all bytes sent", "",
       fmt::format("{}Content-Length: {}\r\n\r\n{}", head, script.size(), sent), sha256Hex(sent),
       fmt::format("{}checksum mismatch for install.ps1: expected {}, got {}", failedDownload, sha256Hex(sent),
                   sha256Hex(script))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker is removed so that standinRan() answers for this case alone.
    fs::remove(marker);
    // Lines pile up on the page across cases, so the count is taken before this install.
    size_t before = appended().size();
    std::unique_ptr<MisbehavingServer> raw;
    // The raw server lives for this iteration only; it is destroyed after install returns.
    if (!c.raw.empty()) raw = std::make_unique<MisbehavingServer>(c.raw, MisbehavingServer::Then::Cut);

    // A raw case has its own port and URL; otherwise the path is fetched from the suite server.
    install({raw ? raw->url() : server->url(c.path), c.digest});

    expectFailureLine(c.line, before);
    EXPECT_FALSE(standinRan());
  }
}

// Hold keeps the connection open after the extra bytes, so only Content-Length can end the body.
// The file then holds exactly the script, which runs and ends with the completion line.
TEST_F(DownloadFault, BytesBeyondTheDeclaredLengthAreDroppedAndTheDigestDecides) {
  // The connection stays open after the extra bytes: the declared length alone ends the body.
  MisbehavingServer raw(
      fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}extra bytes", script.size(), script),
      MisbehavingServer::Then::Hold);

  install({raw.url(), sha256Hex(script)});

  EXPECT_EQ(engine_test::readFile(workDir() / "install.ps1"), script);
  EXPECT_TRUE(standinRan());
  ASSERT_FALSE(appended().empty());
  EXPECT_EQ(appended().back(), app::completionLine);
}

TEST_F(DownloadFault, AStalledBodyWaitsUntilAStopAndThenShowsNothingMore) {
  // Only 26 of the 100000 declared bytes arrive, and the connection is held, so the body stalls.
  MisbehavingServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + script,
                        MisbehavingServer::Then::Hold);
  auto installation = startInstall({raw.url(), sha256Hex(script)});
  // wait_for with zero seconds only checks the state of the future, confirming the installation is
  // still blocked in the download.
  ASSERT_TRUE(pageShows([](const std::string& html) { return html.starts_with(logLineStart("Downloading ")); }));
  // The body never ends, so nothing but a stop ends the installation.
  EXPECT_NE(installation.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  installer.stopInstallation();
  finish(installation);

  auto events = page->logEvents();
  ASSERT_EQ(events.size(), 1u);
  // The single event is the first progress line, "Downloading 26 / 100000 bytes"; no failure line
  // follows the stop.
  EXPECT_EQ(events[0].html, logLine(fmt::format("Downloading {} / 100000 bytes", script.size())));
  EXPECT_FALSE(standinRan());
}

TEST_F(DownloadFault, AServerThatNeverAnswersWaitsUntilAStop) {
  // An empty reply: the server reads the request, sends nothing and holds the connection.
  MisbehavingServer raw("", MisbehavingServer::Then::Hold);
  auto installation = startInstall({raw.url(), sha256Hex(script)});
  // No page message ever comes, not even a Downloading line, so the test waits on the process log
  // instead.
  ASSERT_TRUE(eventually([&] { return log().find("INFO Downloading file") != std::string::npos; }));

  installer.stopInstallation();
  finish(installation);

  // A stop during the wait leaves the page with no message at all.
  EXPECT_TRUE(page->messages().empty());
  EXPECT_FALSE(standinRan());
}

TEST_F(DownloadFault, AWorkingFolderThatCannotBeUsedStopsTheInstallation) {
  fs::path elsewhere = tmp / "elsewhere";
  fs::create_directory(elsewhere);
  // Owner-only permissions: nothing may land in this folder, even through a link.
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string error;
  };
  const std::vector<Case> cases = {
      // Root ignores permission bits; a file in the path stops even root.
      {"the temporary directory is a file",
       [&] {
         engine_test::writeFile(tmp / "a-file", "");
         setenv("TMPDIR", (tmp / "a-file").c_str(), 1);
       },
       fmt::format("{}failed to create file install.ps1: mkdir {}: not a directory", failedDownload,
                   (tmp / "a-file" / "tarnwick-labs-installer").string())},
      // Even a private folder of ours: the link itself could have been planted.
      {"the working folder is a link to a private folder",
       [&] { fs::create_directory_symlink(elsewhere, workDir()); },
       fmt::format("{}failed to create file install.ps1: working folder {} is a symbolic link", failedDownload,
                   workDir().string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets TMPDIR for each case, because the first case points it at a file.
    setenv("TMPDIR", tmp.c_str(), 1);
    size_t before = appended().size();
    c.prepare();

    install(good());

    expectFailureLine(c.error, before);
    EXPECT_FALSE(standinRan());
    // Nothing may have been written into elsewhere through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Removes the link before the next case; in the first case there is nothing there to remove.
    fs::remove(workDir());
  }
}

/// Sets or clears the immutable attribute (chattr +i); false where the file
/// system or the privileges do not allow it.
bool setImmutable(const fs::path& path, bool on) {
  // FS_IOC_GETFLAGS and FS_IOC_SETFLAGS need an open descriptor; a read-only open serves both
  // files and directories.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // Reads the flags and changes only the immutable bit, so every other attribute is kept. Setting
  // it needs a file system that supports it and the privilege to change it.
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

class ReadOnlyWorkingFolder : public DownloadFault {
 protected:
  void TearDown() override {
    // The immutable bits must be cleared before the base TearDown, otherwise remove_all could not
    // delete tmp.
    setImmutable(workDir() / "install.ps1", false);
    setImmutable(workDir(), false);
    DownloadFault::TearDown();
  }
};

// Root writes through permission bits, so the folder is made immutable instead.
TEST_F(ReadOnlyWorkingFolder, NeitherANewNorAnOldScriptRuns) {
  // Checks that the installer writes into the folder this test makes immutable.
  ASSERT_EQ(installer.workingDir(), workDir().string());
  if (!setImmutable(workDir(), true)) GTEST_SKIP() << "no immutable attribute here (file system or privileges)";

  install(good());

  expectFailureLine(fmt::format("{}failed to create file install.ps1: open {}: operation not permitted",
                                failedDownload, (workDir() / "install.ps1").string()));
  EXPECT_FALSE(standinRan());

  // An earlier script with the right digest that cannot be replaced is not run either.
  ASSERT_TRUE(setImmutable(workDir(), false));
  // Second phase: a correct earlier script lies in the folder but is itself immutable. The
  // download cannot reopen it for writing, so the old file is not run even though its digest would
  // match.
  engine_test::writeFile(workDir() / "install.ps1", script);
  ASSERT_TRUE(setImmutable(workDir() / "install.ps1", true));
  size_t before = appended().size();

  install(good());

  expectFailureLine(fmt::format("{}failed to create file install.ps1: open {}: operation not permitted",
                                failedDownload, (workDir() / "install.ps1").string()),
                    before);
  EXPECT_FALSE(standinRan());
}

class FullWorkingFolder : public DownloadFault {
 protected:
  void SetUp() override {
    DownloadFault::SetUp();
    small = tmp / "small";
    fs::create_directory(small);
    // A 64k tmpfs with mode 0700. Mounting needs privileges, and a failed mount leaves mounted
    // false so the test skips.
    mounted = mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    // With TMPDIR at the small mount, the working folder is created inside it.
    setenv("TMPDIR", small.c_str(), 1);
  }
  void TearDown() override {
    // A lazy detach unmounts even if the mount is still busy. It must come before the base
    // TearDown removes tmp.
    if (mounted) umount2(small.c_str(), MNT_DETACH);
    DownloadFault::TearDown();
  }

  fs::path small;
  bool mounted = false;
};

TEST_F(FullWorkingFolder, AScriptThatDoesNotFitIsNeverRun) {
  if (!mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root or CAP_SYS_ADMIN)";

  // The digest is correct, so running out of space alone decides the outcome.
  install({server->url("/large.ps1"), sha256Hex(std::string(256 * 1024, '#'))});

  expectFailureLine(
      fmt::format("{}failed to write file install.ps1: write: no space left on device", failedDownload));
  EXPECT_FALSE(standinRan());
  // The partial file stays in the folder, smaller than the full body, and it is never run.
  EXPECT_LT(fs::file_size(small / "tarnwick-labs-installer" / "install.ps1"), 256u * 1024);
}

}  // namespace
}  // namespace faults_test
