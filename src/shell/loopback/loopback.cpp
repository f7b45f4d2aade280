#include "shell/loopback/loopback.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "log/log.h"
#include "shell/backend.h"

extern const std::string_view shellRuntimeScript;
extern const std::string_view loopbackTransportScript;

namespace shell::loopback {

namespace {

constexpr std::string_view cookieName = "tarnwick-key";
constexpr std::string_view shellPrefix = "/__shell/";

// Lengths are compared first, so unequal lengths return false at once; equal-length contents are
// compared in time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The value of cookie `name` in a Cookie header, or "".
std::string_view cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // Pairs are split on ';' with leading spaces trimmed. For "a=1; tarnwick-key=abc" the second
    // pair yields "abc"; the '=' check rejects a longer name such as "tarnwick-keyx=…", and a bare
    // "tarnwick-key" without '=' never matches.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    // The last pair has no ';' after it, so the loop ends here.
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return {};
}

/// The most events one server-sent message carries.
constexpr size_t kEventsPerMessage = 1000;

/// One page's event stream: events (JSON texts) wait here until its connection sends them.
struct EventStream {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> messages;
};

class LoopbackBackend final : public Backend {
 public:
  explicit LoopbackBackend(Options options) : Backend(std::move(options)) {}

  core::Status run() override;

 protected:
  void deliverToPage(std::string message) override;
  void endRunLoop() override;

 private:
  httplib::Server::HandlerResponse admit(const httplib::Request& in, httplib::Response& out);
  void serve(const httplib::Request& in, httplib::Response& out);
  void serveShell(std::string_view path, const httplib::Request& in, httplib::Response& out);
  void streamEvents(httplib::Response& out);
  void callBound(const httplib::Request& in, httplib::Response& out);

  httplib::Server server_;
  Gate gate_;
  http::Handler pageHandler_;
  // Set by endRunLoop and read inside every stream's wait predicate, so open event connections end
  // on quit.
  std::atomic<bool> stopping_ = false;
  std::mutex streamsMutex_;
  // One entry per open events connection: added by streamEvents, removed by that connection's
  // release callback.
  std::vector<std::shared_ptr<EventStream>> streams_;
};

http::Request toRequest(const httplib::Request& in) {
  http::Request request;
  request.method = in.method;
  request.target = in.target;
  request.host = in.get_header_value("Host");
  request.remoteAddr = fmt::format("{}:{}", in.remote_addr, in.remote_port);
  for (const auto& [name, value] : in.headers) {
    // httplib adds these itself; they are not the client's.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    request.headers.add(name, value);
  }
  request.body = in.body;
  return request;
}

// The body is taken out of `response`. A non-empty body without a Content-Type gets one from its
// first byte, and an empty body gets none.
void fromResponse(http::Response& response, httplib::Response& out) {
  out.status = response.status();
  for (const auto& [name, value] : response.headers.fields()) out.headers.emplace(name, value);
  out.body = response.takeBody();
  if (!out.has_header("Content-Type") && !out.body.empty()) {
    // As HTTP servers commonly do: screens are HTML fragments.
    out.set_header("Content-Type", out.body.front() == '<' ? "text/html; charset=utf-8" : "text/plain; charset=utf-8");
  }
}

core::Status LoopbackBackend::run() {
  gate_.key = randomKey();
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_.set_keep_alive_timeout(1);
  // Head and body go out in separate writes: without this, Nagle holds the
  // body until the page acknowledges the head (a delayed ACK, ~40 ms a request).
  server_.set_tcp_nodelay(true);
  // Request bodies up to 64 MiB are accepted.
  server_.set_payload_max_length(64 * 1024 * 1024);
  // Runs before routing, so a SetCookie or Forbidden verdict is answered here and never reaches
  // serve.
  server_.set_pre_routing_handler([this](const auto& in, auto& out) { return admit(in, out); });
  auto handler = [this](const httplib::Request& in, httplib::Response& out) { serve(in, out); };
  // A pattern matching any path, line breaks included, so every request with one of the six
  // registered methods lands in serve.
  const std::string any = "[\\s\\S]*";
  server_.Get(any, handler).Post(any, handler).Put(any, handler).Patch(any, handler).Delete(any, handler)
      .Options(any, handler);

  // Binds on loopback only; a port of zero or below means the bind failed.
  gate_.port = server_.bind_to_any_port("127.0.0.1");
  if (gate_.port <= 0) return core::fail("cannot listen on 127.0.0.1");

  http::Handler assets = assetHandler(*options_.assets, std::string(pageScripts));
  pageHandler_ = options_.assetMiddleware ? options_.assetMiddleware(std::move(assets)) : std::move(assets);

  logging::standard().print("Serving the page at " + gate_.openingUrl());
  // Detached so the hook cannot hold up listening; it may therefore start before the server
  // accepts its first connection.
  if (options_.onStartup) std::thread([this, ctx = context()] { options_.onStartup(ctx); }).detach();

  // Blocks until endRunLoop calls server_.stop(); onShutdown runs only after that.
  server_.listen_after_bind();
  if (options_.onShutdown) options_.onShutdown(context());
  return {};
}

// Each open stream gets its own copy, and with no stream open the message is dropped. Holding
// streamsMutex_ throughout keeps a closing connection from being erased mid-loop.
void LoopbackBackend::deliverToPage(std::string message) {
  std::lock_guard lock(streamsMutex_);
  for (const auto& stream : streams_) {
    {
      std::lock_guard streamLock(stream->mutex);
      stream->messages.push_back(message);
    }
    stream->ready.notify_one();
  }
}

void LoopbackBackend::endRunLoop() {
  // Set before the notifications so every waiting provider sees it in its predicate and ends its
  // connection.
  stopping_ = true;
  {
    std::lock_guard lock(streamsMutex_);
    for (const auto& stream : streams_) stream->ready.notify_all();
  }
  server_.stop();
}

httplib::Server::HandlerResponse LoopbackBackend::admit(const httplib::Request& in, httplib::Response& out) {
  switch (gate_.check(toRequest(in))) {
    case Gate::Verdict::Allow:
      return httplib::Server::HandlerResponse::Unhandled;
    case Gate::Verdict::SetCookie:
      // The 303 to "/" drops the key from the address bar once the cookie is set; no-store keeps
      // the redirect out of the cache.
      out.status = 303;
      out.set_header("Set-Cookie", gate_.cookie());
      out.set_header("Location", "/");
      out.set_header("Cache-Control", "no-store");
      return httplib::Server::HandlerResponse::Handled;
    case Gate::Verdict::Forbidden:
      break;
  }
  out.status = 403;
  out.set_content("Forbidden\n", "text/plain; charset=utf-8");
  return httplib::Server::HandlerResponse::Handled;
}

void LoopbackBackend::serve(const httplib::Request& in, httplib::Response& out) {
  // The query is cut off; with no '?' find gives npos and the whole target stays.
  std::string_view path = std::string_view(in.target).substr(0, in.target.find('?'));
  if (path.starts_with(shellPrefix)) {
    // "/__shell/call?x=1" arrives here as "call".
    serveShell(path.substr(shellPrefix.size()), in, out);
    return;
  }
  http::Request request = toRequest(in);
  http::Response response;
  pageHandler_(response, request);
  fromResponse(response, out);
}

void LoopbackBackend::serveShell(std::string_view name, const httplib::Request& in, httplib::Response& out) {
  // A known name with the wrong method falls through to 404.
  if (name == "transport.js" && in.method == "GET") {
    out.set_content(std::string(loopbackTransportScript), "text/javascript; charset=utf-8");
  } else if (name == "runtime.js" && in.method == "GET") {
    out.set_content(std::string(shellRuntimeScript), "text/javascript; charset=utf-8");
  } else if (name == "events" && in.method == "GET") {
    streamEvents(out);
  } else if (name == "call" && in.method == "POST") {
    callBound(in, out);
  } else if (name == "ready" && in.method == "POST") {
    out.status = 204;
    // Detached so the 204 answer is not held up by the hook.
    if (options_.onDomReady) std::thread([this, ctx = context()] { options_.onDomReady(ctx); }).detach();
  } else {
    out.status = 404;
  }
}

void LoopbackBackend::streamEvents(httplib::Response& out) {
  // Registered before any write, so messages delivered from now on are queued even before the page
  // reads its first byte.
  auto stream = std::make_shared<EventStream>();
  {
    std::lock_guard lock(streamsMutex_);
    streams_.push_back(stream);
  }
  out.set_header("Cache-Control", "no-store");
  out.set_chunked_content_provider(
      "text/event-stream",
      [this, stream](size_t offset, httplib::DataSink& sink) {
        // Opens the stream at once, so the page (and a test) knows it listens.
        if (offset == 0) return sink.write(": connected\n\n", 13);
        std::unique_lock lock(stream->mutex);
        // Wake at least every second to notice a closed page or a quit.
        stream->ready.wait_for(lock, std::chrono::seconds(1),
                               [&] { return !stream->messages.empty() || stopping_; });
        // On quit the connection ends even when messages are still queued.
        if (stopping_) return false;
        if (stream->messages.empty()) {
          lock.unlock();
          // The stream's lock is released before writing so a slow socket does not block
          // deliverToPage; a closed page makes this false and ends the stream.
          return sink.is_writable() && sink.write(": keep-alive\n\n", 14);
        }
        // What is waiting goes as one message, a JSON array of events: a fast
        // stream of events costs the page one message per batch, not one per
        // event, and no single message keeps the page busy for long.
        std::string batch = "data: [";
        // At most kEventsPerMessage per call; the rest wait for the next call. 2500 queued events
        // go as 1000, 1000 and 500, and two events {"a":1} and {"b":2} go as "data:
        // [{"a":1},{"b":2}]".
        for (size_t n = 0; n < kEventsPerMessage && !stream->messages.empty(); ++n) {
          if (n > 0) batch += ',';
          batch += stream->messages.front();
          stream->messages.pop_front();
        }
        batch += "]\n\n";
        lock.unlock();
        return sink.write(batch.data(), batch.size());
      },
      [this, stream](bool) {
        std::lock_guard lock(streamsMutex_);
        std::erase(streams_, stream);
      });
}

void LoopbackBackend::callBound(const httplib::Request& in, httplib::Response& out) {
  auto reply = [&out](int status, nlohmann::json body) {
    out.status = status;
    // Invalid UTF-8 in strings is replaced while dumping instead of throwing.
    out.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  };
  // Parsing without exceptions yields a discarded value on bad JSON, which is not an object and so
  // gets the 400.
  nlohmann::json call = nlohmann::json::parse(in.body, nullptr, false);
  if (!call.is_object() || !call["object"].is_string() || !call["method"].is_string()) {
    reply(400, {{"error", "malformed call"}});
    return;
  }
  // A missing "args" becomes an empty array; a present one is passed on whatever its type.
  nlohmann::json args = call.value("args", nlohmann::json::array());
  // The first entry matching both object and method wins; later duplicates are never called.
  for (const BoundMethod& method : options_.bind) {
    if (call["object"] != method.object || call["method"] != method.name) continue;
    try {
      reply(200, {{"result", method.call(args)}});
    } catch (const std::exception& e) {
      reply(500, {{"error", e.what()}});
    }
    return;
  }
  reply(404, {{"error", "no such bound method"}});
}

}  // namespace

Gate::Verdict Gate::check(const http::Request& request) const {
  const std::string ownHost = fmt::format("127.0.0.1:{}", port);
  const std::string ownName = fmt::format("localhost:{}", port);
  // A foreign Host means a rebound DNS name; a foreign Origin another site.
  if (request.host != ownHost && request.host != ownName) return Verdict::Forbidden;
  if (request.headers.has("Origin")) {
    std::string_view origin = request.headers.get("Origin");
    if (origin != "http://" + request.host) return Verdict::Forbidden;
  }
  for (std::string_view header : request.headers.values("Cookie")) {
    if (sameSecret(cookieValue(header, cookieName), key)) return Verdict::Allow;
  }
  if (request.method == "GET" && sameSecret(request.target, "/?key=" + key)) return Verdict::SetCookie;
  return Verdict::Forbidden;
}

std::string Gate::cookie() const {
  // HttpOnly hides the cookie from page script; SameSite=Strict keeps other sites' requests from
  // carrying it.
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookieName, key);
}

std::string Gate::openingUrl() const { return fmt::format("http://127.0.0.1:{}/?key={}", port, key); }

std::string randomKey() {
  // 32 bytes become 64 lowercase hexadecimal digits; a failing random source ends the process.
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) logging::fatal("cannot read the system's random source");
  std::string key;
  for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

}  // namespace shell::loopback

namespace shell {

core::Status runShell(Options options) {
  if (options.assets == nullptr) return core::fail("no assets to serve");
  // Owned by a shared_ptr because setApplicationContext calls shared_from_this on it.
  auto backend = std::make_shared<loopback::LoopbackBackend>(std::move(options));
  return backend->run();
}

}  // namespace shell
