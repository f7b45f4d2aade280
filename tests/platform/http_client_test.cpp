/*
 * Drives platform::newRequest and platform::send against two kinds of loopback server. One is an
 * httplib::Server started fresh for each HttpClientTest case, with fixed, chunked, gzip, empty,
 * 404 and redirect routes. The other is RawServer, which writes one fixed byte string over a plain
 * socket so a body can be cut short or never answered. Each response body is drained through
 * readAll, which records the bytes, a clean end or an error. Cancellation tests hand send a
 * std::stop_token and request the stop from another thread while a read or the wait for headers is
 * blocked.
 */
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <thread>

#include "build_config.h"

namespace {

// Outcome of draining a reader: every byte seen, including those delivered alongside an error, and
// whether the stream ended cleanly or failed; readAll sets at most one of ended and error.
struct Body {
  std::string bytes;
  bool ended = false;
  std::optional<core::Error> error;
};

// Calls read until it reports an error or the end, appending r.count bytes before checking either
// flag, so bytes that come with the final result are kept; bufferSize bounds each read, which lets
// a case force many small reads.
Body readAll(platform::Reader& reader, size_t bufferSize = 4096) {
  Body body;
  std::string buffer(bufferSize, '\0');
  for (;;) {
    platform::ReadResult r = reader.read(buffer);
    body.bytes.append(buffer.data(), r.count);
    if (r.error) {
      body.error = r.error;
      return body;
    }
    if (r.end) {
      body.ended = true;
      return body;
    }
  }
}

std::string gzip(const std::string& text) {
  z_stream stream{};
  // Window bits 15 + 16 ask zlib for a gzip wrapper rather than a raw zlib stream, matching the
  // Content-Encoding header that the /gzip route sets.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // deflate is called only once, so the output buffer must be large enough for Z_FINISH to
  // complete the stream in one go; the string is then trimmed to total_out.
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string pattern(size_t size) {
  std::string text(size, '\0');
  // Deterministic letters whose pattern does not repeat with a short period, so a shifted, dropped
  // or duplicated block breaks the comparison: i=0 gives 'a', i=1 gives 'h', and i=13 gives (91 +
  // 1) % 26 = 14, which is 'o'.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return text;
}

/// Answers one connection with a fixed byte string, then hangs up or, with
/// `hangUp` false, keeps the connection open until the client leaves.
class RawServer {
 public:
  RawServer(std::string response, bool hangUp) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, response = std::move(response), hangUp] { serve(response, hangUp); });
  }
  // Shutting the listener down first wakes a serve thread still blocked in accept when no client
  // came, so accept fails, serve returns and the join cannot hang.
  ~RawServer() {
    shutdown(listener_, SHUT_RDWR);  // ends a pending accept
    thread_.join();
    close(listener_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void serve(const std::string& response, bool hangUp) {
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the request headers, or until the client closes or
    // errors, and ignores the request content; the fixed response is sent in every case.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    // MSG_NOSIGNAL keeps a client that already left from raising SIGPIPE in the test process; a
    // partial send is not retried.
    send(connection, response.data(), response.size(), MSG_NOSIGNAL);
    // With hangUp false the connection stays open until the client closes it, so a response short
    // of its promised length stalls instead of ending.
    if (!hangUp) {
      while (recv(connection, buffer, sizeof buffer, 0) > 0) {
      }
    }
    close(connection);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Keeps loopback requests from being routed through a proxy named in the environment; one
  // setting covers the whole suite.
  static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1", 1); }

  void SetUp() override {
    server_.Get("/fixed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(pattern(300000), "application/octet-stream");
    });
    server_.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      // httplib calls the provider again with offset advanced by the bytes already written, so
      // offsets 0, 5000, ..., 45000 each write a 5000-byte slice of pattern(50000); ten chunks go
      // out before the call at 50000 ends the stream.
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset < 50000) {
          std::string piece = pattern(50000).substr(offset, 5000);
          sink.write(piece.data(), piece.size());
        } else {
          sink.done();
        }
        return true;
      });
    });
    // The body is compressed here and labelled gzip, so the client must decode it to return
    // pattern(100000).
    server_.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzip(pattern(100000)), "application/octet-stream");
    });
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "application/octet-stream");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "application/octet-stream");
    });
    // /hop1 redirects with httplib's default status and /hop2 with 301, so both kinds must be
    // followed to reach /arrived, which echoes the User-Agent the client sent.
    server_.Get("/hop1", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hop2"); });
    server_.Get("/hop2", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/arrived", 301); });
    server_.Get("/arrived", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("arrived with " + req.get_header_value("User-Agent"), "application/octet-stream");
    });
    // /loop redirects to itself, so the client's redirect limit is the only way out.
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    // The system chooses the port and it is bound before the listening thread starts, so url() is
    // usable as soon as SetUp returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    // stop makes listen_after_bind return so the thread can be joined.
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // A request that fails to build is passed on in the same result type as a failed send, so
  // callers check a single value.
  static core::Result<std::unique_ptr<platform::HttpResponse>> get(const std::string& url,
                                                                   std::stop_token stop = {}) {
    auto request = platform::newRequest("GET", url);
    if (!request) return std::unexpected(request.error());
    return platform::send(*request, stop);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpClientTest, Responses) {
  // Two redirects, then the final answer, whose length is the one reported.
  std::string agentReply = std::string("arrived with tarnwick-installer/") + build::version;
  // length is the expected contentLength(); it is -1 for the chunked route and for the gzip route,
  // whose decoded body has no announced length.
  struct Case {
    std::string path;
    int status;
    std::int64_t length;
    std::string body;
    size_t bufferSize;
  } cases[] = {
      {"/fixed", 200, 300000, pattern(300000), 1000},  // small reads: most bytes wait between reads
      {"/fixed", 200, 300000, pattern(300000), 100000},
      {"/chunked", 200, -1, pattern(50000), 4096},
      {"/gzip", 200, -1, pattern(100000), 4096},
      {"/empty", 200, 0, "", 4096},
      {"/missing", 404, 8, "not here", 4096},
      {"/hop1", 200, static_cast<std::int64_t>(agentReply.size()), agentReply, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh request per case; /fixed appears twice, once with a buffer far smaller than the
    // pending data and once taking a third of the body per read.
    auto response = get(url(c.path));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ((*response)->status(), c.status);
    Body body = readAll((*response)->body(), c.bufferSize);
    EXPECT_FALSE(body.error) << body.error->message();
    EXPECT_TRUE(body.ended);
    EXPECT_EQ(body.bytes.size(), c.body.size());
    // EXPECT_TRUE on == reports only the outcome on failure, not the two bodies, which reach
    // 300000 bytes.
    EXPECT_TRUE(body.bytes == c.body);
    // Read after the body is drained, so the reported length must still hold at that point.
    EXPECT_EQ((*response)->contentLength(), c.length);
  }
}

TEST_F(HttpClientTest, RedirectLoopFails) {
  auto response = get(url("/loop"));
  ASSERT_FALSE(response);
  // Ten redirects are followed, then the client gives up with this exact message instead of
  // following /loop forever.
  EXPECT_EQ(response.error().message(), "stopped after 10 redirects");
}

TEST(HttpClientBrokenServer, NothingListening) {
  // A port that was just free: bound, then closed without listening.
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  // Closing without listen leaves nothing accepting on the port, so the connect is refused.
  close(probe);

  auto request = platform::newRequest("GET", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
  ASSERT_TRUE(request);
  auto response = platform::send(*request, {});
  ASSERT_FALSE(response);
  // Only the prefix is compared, since the rest carries the port number and the system's reason.
  EXPECT_TRUE(response.error().message().starts_with("Failed to connect to 127.0.0.1 port"))
      << response.error().message();
}

TEST(HttpClientBrokenServer, ConnectionCutMidBodyIsAnError) {
  // Each response promises more body than it sends before the server hangs up: 100 bytes announced
  // and 10 sent leaves 90; the chunked one sends one 5-byte chunk and never the closing
  // zero-length chunk.
  struct Case {
    std::string response;
    std::string received;
    std::string error;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", "0123456789",
       "transfer closed with 90 bytes remaining to read"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "hello",
       "transfer closed with outstanding read data remaining"},
  };
  for (const Case& c : cases) {
    RawServer server(c.response, true);
    auto request = platform::newRequest("GET", server.url("/cut"));
    ASSERT_TRUE(request);
    auto response = platform::send(*request, {});
    ASSERT_TRUE(response) << response.error().message();
    // The bytes that did arrive are still delivered, the error comes on a later read, and the body
    // never counts as ended.
    Body body = readAll((*response)->body());
    EXPECT_EQ(body.bytes, c.received);
    EXPECT_FALSE(body.ended);
    ASSERT_TRUE(body.error);
    EXPECT_EQ(body.error->message(), c.error);
  }
}

TEST(HttpClientBrokenServer, StopEndsAStalledBody) {
  // Announces 100 bytes, sends the 7 bytes of partial, then keeps the connection open, so the next
  // read has nothing to return.
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", false);
  auto request = platform::newRequest("GET", server.url("/stall"));
  ASSERT_TRUE(request);
  std::stop_source stop;
  auto response = platform::send(*request, stop.get_token());
  ASSERT_TRUE(response) << response.error().message();

  std::string received;
  char buffer[64];
  // A read may return fewer bytes than are waiting, so reading goes on until all 7 are in.
  while (received.size() < 7) {
    platform::ReadResult r = (*response)->body().read(buffer);
    ASSERT_FALSE(r.error) << r.error->message();
    received.append(buffer, r.count);
  }
  EXPECT_EQ(received, "partial");

  // The next read waits for bytes that never come, until the stop request.
  std::jthread stopper([&] { stop.request_stop(); });
  // The stop can land before or during this blocking read, and the test expects the read to end
  // with the cancellation error either way; the jthread joins when the test ends.
  platform::ReadResult r = (*response)->body().read(buffer);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "context canceled");
}

TEST(HttpClientBrokenServer, StopEndsAWaitForHeaders) {
  // An empty response with hangUp false means the server reads the request and never answers, so
  // send blocks waiting for a status line.
  RawServer server("", false);
  auto request = platform::newRequest("GET", server.url("/silent"));
  ASSERT_TRUE(request);
  std::stop_source stop;
  // The stop may be requested before send starts waiting; send must still return the cancellation
  // error.
  std::jthread stopper([&] { stop.request_stop(); });
  auto response = platform::send(*request, stop.get_token());
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "context canceled");
}

// Every bad input fails inside newRequest, before any connection; parse messages are matched by
// prefix because a reason follows.
TEST(NewRequest, RejectsWhatIsNotAnAbsoluteHttpAddress) {
  struct Case {
    std::string method;
    std::string url;
    std::string error;
  } cases[] = {
      {"GET", "install.ps1", R"(parse "install.ps1": )"},
      {"GET", "", R"(parse "": )"},
      {"GET", "http://", R"(parse "http://": )"},
      {"GET", "ftp://example.com/install.ps1", R"(unsupported protocol scheme "ftp")"},
      {"GET", "file:///etc/passwd", R"(unsupported protocol scheme "file")"},
      {"GET", "http://exa mple.com/", R"(parse "http://exa mple.com/": )"},
      {"GE T", "https://example.com/", R"(invalid method "GE T")"},
  };
  for (const Case& c : cases) {
    auto request = platform::newRequest(c.method, c.url);
    ASSERT_FALSE(request) << c.url;
    EXPECT_TRUE(request.error().message().starts_with(c.error)) << request.error().message();
  }
  // A valid https address is stored in the request's url field exactly as given.
  auto good = platform::newRequest("GET", "https://raw.githubusercontent.com/x/y/main/install.ps1");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->url, "https://raw.githubusercontent.com/x/y/main/install.ps1");
}

}  // namespace
