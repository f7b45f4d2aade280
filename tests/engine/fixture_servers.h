// HTTP servers on 127.0.0.1 for the download tests: a well-behaved one
// (cpp-httplib) and a raw-socket one that breaks the rules on purpose.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace engine_test {

/// Serves the routes set up by the constructor's argument until destroyed.
class FixtureServer {
 public:
  explicit FixtureServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FixtureServer() {
    // stop() only reaches a server whose accept loop has begun.
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

/// Answers one connection with `reply` (a head and part of a body), then
/// cuts the connection, or holds it open until destroyed.
class MisbehavingServer {
 public:
  enum class Then { Cut, Hold };

  MisbehavingServer(std::string reply, Then then) : reply_(std::move(reply)), then_(then) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 4);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serveOne(); });
  }
  ~MisbehavingServer() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    released_.notify_all();
    shutdown(listener_, SHUT_RDWR);  // wakes an accept that never got a client
    thread_.join();
    close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/install.ps1"; }

 private:
  void serveOne() {
    int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    std::string request;
    char chunk[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(connection, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      request.append(chunk, static_cast<size_t>(n));
    }
    send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    if (then_ == Then::Hold) {
      std::unique_lock lock(mutex_);
      released_.wait(lock, [this] { return done_; });
    }
    close(connection);
  }

  std::string reply_;
  Then then_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace engine_test
