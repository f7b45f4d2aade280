/*
 * Tests the engine's downloadFile against local HTTP servers. A FixtureServer built once per suite
 * serves the routes in serveFixtures, and a MisbehavingServer sends raw bytes, then cuts or holds
 * the connection. Each test checks the stored file in workDir(), the start of any error message,
 * and the log events the page received: progress lines and a final "Download complete". Further
 * cases cover failures before the body, a connection cut mid-body, a stop during a stalled
 * transfer, and refusing links or a working folder others can write to.
 */
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "fixture_servers.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;

/// Bytes that are not all alike, more than one read's worth.
std::string sampleBody(size_t size) {
  std::string body(size, '\0');
  // Position-dependent bytes so that a misplaced or repeated read shows up. For example i = 1
  // gives 31, and i = 251 gives (7781 + 1) % 256 = 102.
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 31 + i / 251) % 256);
  return body;
}

std::string gzipped(const std::string& data) {
  z_stream stream{};
  // windowBits 15 + 16 makes zlib write a gzip wrapper instead of a plain zlib stream, which
  // matches the Content-Encoding header set on /gzip.
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The output is sized from deflateBound plus spare room, so the single Z_FINISH call can
  // complete. total_out then trims it to the real length.
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// 300 × 1024 = 307200 bytes, enough for several reads and progress reports.
const std::string body = sampleBody(300 * 1024);

void serveFixtures(httplib::Server& server) {
  server.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       // The body goes in slices of at most 40000 bytes with no
                                       // length sent. 307200 bytes are seven full slices plus one
                                       // of 27200, and done() follows the last.
                                       size_t n = std::min<size_t>(40000, body.size() - offset);
                                       sink.write(body.data() + offset, n);
                                       if (offset + n == body.size()) sink.done();
                                       return true;
                                     });
  });
  server.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzipped(body), "application/octet-stream");
  });
  server.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "application/octet-stream");
  });
  // Each hop redirects to the next lower number until 0 goes to /plain. /hop/3 therefore takes
  // four redirects before the body.
  server.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int left = std::stoi(req.matches[1]);
    res.set_redirect(left == 0 ? "/plain" : "/hop/" + std::to_string(left - 1));
  });
  server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such file", "text/plain");
  });
  server.Get("/created", [](const httplib::Request&, httplib::Response& res) {
    // A success status other than 200 still counts as a failure, as the failure test below
    // expects.
    res.status = 201;
    res.set_content("made", "text/plain");
  });
}

class DownloadFile : public EngineTest {
 protected:
  // One server for the whole suite, shared by every test and destroyed in TearDownTestSuite.
  static void SetUpTestSuite() { server = std::make_unique<FixtureServer>(serveFixtures); }
  static void TearDownTestSuite() { server.reset(); }
  static std::unique_ptr<FixtureServer> server;

  fs::path script() const { return workDir() / "install.ps1"; }
};
std::unique_ptr<FixtureServer> DownloadFile::server;

// The expected progress line for a given count. A total of -1 stands for a body whose length the
// download did not know.
std::string progressText(std::int64_t downloaded, std::int64_t total) {
  return logLine("Downloading " + std::to_string(downloaded) + " / " + std::to_string(total) +
                 " bytes");
}

TEST_F(DownloadFile, StoresTheBodyWithOneProgressLineEndingInDownloadComplete) {
  const std::int64_t size = static_cast<std::int64_t>(body.size());
  struct Case {
    const char* path;
    std::int64_t total;
  };
  // Chunked and gzip responses carry no usable length for the stored bytes, so their total is -1.
  // The plain body and the redirect chain report the full size.
  for (const Case& c : {Case{"/plain", size}, Case{"/chunked", -1}, Case{"/gzip", -1},
                        Case{"/hop/3", size}}) {
    SCOPED_TRACE(c.path);
    // Log events build up across iterations, so the count before this download marks where its own
    // events begin.
    auto before = page->logEvents().size();

    auto result = installer.downloadFile(server->url(c.path), "install.ps1");

    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(readFile(script()), body);
    auto events = page->logEvents();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_GE(events.size(), 2u);
    // Every line is sent with replace set, so each progress line overwrites the one before it and
    // the completion line replaces the last progress line.
    for (const auto& event : events) EXPECT_EQ(event.replace, true) << event.html;
    EXPECT_TRUE(events[0].html.starts_with(logLineStart("Downloading "))) << events[0].html;
    // The next-to-last event must report the whole body as downloaded.
    EXPECT_EQ(events[events.size() - 2].html, progressText(size, c.total));
    EXPECT_EQ(events.back().html, logLine("Download complete"));
  }
}

// An empty body still gives one progress report, 0 / 0, before completion: exactly two events.
TEST_F(DownloadFile, EmptyBodyReportsZeroOfZeroOnce) {
  auto result = installer.downloadFile(server->url("/empty"), "install.ps1");

  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(fs::file_size(script()), 0u);
  auto events = page->logEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].html, progressText(0, 0));
  EXPECT_EQ(events[1].html, logLine("Download complete"));
}

TEST_F(DownloadFile, FailuresBeforeTheBodyLeaveAnEmptyFileAndSendNothing) {
  std::string refused;
  {
    // The server is destroyed when this block ends, so its URL now points at a closed port and
    // connections to it are refused.
    MisbehavingServer gone("", MisbehavingServer::Then::Cut);
    refused = gone.url();
  }  // its port is closed now
  struct Case {
    std::string url;
    std::string error;  // the start of the error text
  };
  const std::vector<Case> cases = {
      {server->url("/missing"), "failed to download " + server->url("/missing") + ": status 404"},
      {server->url("/created"), "failed to download " + server->url("/created") + ": status 201"},
      {"no address at all", "failed to create request for no address at all: "},
      {refused, "failed to download " + refused + ": "},
  };
  // Creates the working folder so that the script file can be written into it before each
  // download.
  installer.workingDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    writeFile(script(), "old content");

    auto result = installer.downloadFile(c.url, "install.ps1");

    ASSERT_FALSE(result.has_value());
    // rfind at position 0 is a starts-with test. The system's error text after the colon varies
    // and is not compared.
    EXPECT_EQ(result.error().message().rfind(c.error, 0), 0u) << result.error().message();
    EXPECT_EQ(fs::file_size(script()), 0u);
    // A failure before any body data must leave the destination truncated to zero bytes and send
    // no message to the page.
    EXPECT_TRUE(page->messages().empty());
  }
}

TEST_F(DownloadFile, ConnectionCutMidBodyIsAWriteFailure) {
  // The headers promise 100000 bytes, but only 1000 arrive before the connection is cut.
  MisbehavingServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'a'),
      MisbehavingServer::Then::Cut);

  auto result = installer.downloadFile(server.url(), "install.ps1");

  ASSERT_FALSE(result.has_value());
  // A cut in the middle of the body is reported as a write failure with the underlying error
  // attached as its cause, and no completion line is sent.
  EXPECT_EQ(result.error().message().rfind("failed to write file install.ps1: ", 0), 0u)
      << result.error().message();
  ASSERT_NE(result.error().cause(), nullptr);
  for (const auto& event : page->logEvents()) EXPECT_NE(event.html, logLine("Download complete"));
}

TEST_F(DownloadFile, StopAbortsAStalledTransferWithoutAnotherLine) {
  MisbehavingServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'a'),
      MisbehavingServer::Then::Hold);
  // The download runs on its own thread because the held connection would otherwise block this one
  // until the stop.
  std::thread download([&] {
    auto result = installer.downloadFile(server.url(), "install.ps1");
    EXPECT_FALSE(result.has_value());
  });
  // Waits for any first message, which is the first read's progress report, so the stop lands
  // while the transfer is in progress.
  page->waitUntil([](const nlohmann::json&) { return true; });  // the first report

  installer.stopInstallation();
  download.join();

  // Only the first read's report: the stop added nothing.
  auto events = page->logEvents();
  ASSERT_EQ(events.size(), 1u);
  // The total in that report comes from the promised Content-Length.
  EXPECT_TRUE(events[0].html.ends_with(" / 100000 bytes</div>")) << events[0].html;
}

// Two setups: the working folder is a link to another folder, or a real folder with mode 0777.
// Each must fail when the file is created and leave nothing in the linked folder. The folder is
// removed after each case so the next one starts fresh.
TEST_F(DownloadFile, RefusesAWorkingFolderOthersCouldChange) {
  fs::path elsewhere = tmp / "elsewhere";
  fs::create_directory(elsewhere);
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere, workDir()); }},
      {"writable by others", [&] {
         fs::create_directory(workDir());
         // chmod after creation, because the process umask can clear bits when the folder is made.
         chmod(workDir().c_str(), 0777);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();

    auto result = installer.downloadFile(server->url("/plain"), "install.ps1");

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message().rfind("failed to create file install.ps1: ", 0), 0u)
        << result.error().message();
    EXPECT_FALSE(fs::exists(elsewhere / "install.ps1"));
    EXPECT_TRUE(page->messages().empty());
    fs::remove_all(workDir());
  }
}

TEST_F(DownloadFile, NeverFollowsALinkAtTheDestination) {
  fs::path target = tmp / "target.txt";
  writeFile(target, "keep me");
  // Creates the working folder first, so that the link below can be placed inside it.
  ASSERT_EQ(installer.workingDir(), workDir().string());
  fs::create_symlink(target, script());

  // A link already sits at the destination name. The download must refuse to create the file
  // rather than write through the link, so the target keeps its text.
  auto result = installer.downloadFile(server->url("/plain"), "install.ps1");

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message().rfind("failed to create file install.ps1: ", 0), 0u)
      << result.error().message();
  EXPECT_EQ(readFile(target), "keep me");
}

TEST_F(DownloadFile, WorkingDirIsPrivateAndStable) {
  // Two calls must return the same path and must not fail on a folder they already made.
  std::string first = installer.workingDir();
  std::string second = installer.workingDir();

  EXPECT_EQ(first, workDir().string());
  EXPECT_EQ(second, first);
  struct stat info{};
  // lstat does not follow links, so S_ISDIR confirms a real directory, whose permission bits must
  // be exactly 0700.
  ASSERT_EQ(lstat(first.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace engine_test
