/*
 * Implements the HTTP client over libcurl's multi interface. send() builds a CurlResponse,
 * configures and adds one easy handle, and drives it in awaitHeaders() until the final response's
 * header block ends. The body is then pulled by read(), which pumps curl only while a caller
 * waits. Header callbacks track each block so redirects and interim answers are skipped, and body
 * callbacks copy straight into the reader's buffer, keeping overflow in pending_ and pausing curl
 * when more arrives. A stop_token cuts waits short through curl_multi_wakeup.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "build_config.h"
#include "platform/http_text.h"

namespace platform {

namespace {

using http_text::isToken;
using http_text::lowered;

// curl_global_init runs once per process, before the first URL parse or transfer.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A Content-Length value, or -1 when it is not a plain decimal number.
std::int64_t parseLength(std::string_view text) {
  // More than 18 digits could overflow int64; such values, like empty text or any non-digit, count
  // as undeclared: 1024 gives 1024, +5 gives -1.
  if (text.empty() || text.size() > 18) return -1;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

/// One transfer on its own multi handle, driven by the caller's reads: the
/// body arrives only while someone reads it, and at most one chunk from
/// curl waits in `pending_` between reads.
class CurlResponse final : public HttpResponse, public Reader {
 public:
  // Either handle may come back null; send() checks valid() before using them.
  explicit CurlResponse(std::stop_token stop) : stop_(std::move(stop)) {
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
  }
  ~CurlResponse() override { close(); }

  bool valid() const { return multi_ != nullptr && easy_ != nullptr; }

  core::Status start(const HttpRequest& request);
  core::Status awaitHeaders();

  int status() const override { return status_; }
  std::int64_t contentLength() const override { return contentLength_; }
  Reader& body() override { return *this; }
  ReadResult read(std::span<char> buffer) override;
  void close() override;

 private:
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  void headerLine(std::string_view line);
  size_t bodyChunk(std::string_view chunk);

  // Lets curl do what it can now without waiting.
  void pump();
  void waitForNetwork();
  size_t takePending(std::span<char> buffer);
  core::Error transferError() const;

  // Wakes a curl_multi_poll in progress; safe from any thread.
  struct WakeOnStop {
    CURLM* multi;
    void operator()() const { curl_multi_wakeup(multi); }
  };

  std::stop_token stop_;
  std::optional<std::stop_callback<WakeOnStop>> onStop_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  bool added_ = false;
  char errorBuffer_[CURL_ERROR_SIZE] = {};

  // Header block being received: a redirect's or an interim answer's block
  // is followed by another one.
  int blockStatus_ = 0;
  bool blockHasLocation_ = false;
  bool blockEncoded_ = false;
  std::int64_t blockLength_ = -1;
  bool blockChunked_ = false;
  bool headersDone_ = false;

  bool transferDone_ = false;
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
  std::int64_t contentLength_ = -1;

  std::span<char> target_;  // the current read's buffer
  size_t targetFilled_ = 0;
  std::string pending_;  // received but not yet handed out
  bool paused_ = false;
};

core::Status CurlResponse::start(const HttpRequest& request) {
  curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
  // HEAD asks curl for no body; methods other than GET are sent by name.
  if (request.method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can undo
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  std::string agent = fmt::format("tarnwick-installer/{}", build::version);
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, agent.c_str());  // curl copies strings
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::onBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);

  // Adding only queues the transfer; the network is touched in pump().
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return core::fail("http: cannot start the transfer");
  added_ = true;
  // Set only after the handle is added; a stop_callback runs at once when a stop was already
  // requested.
  onStop_.emplace(stop_, WakeOnStop{multi_});
  return {};
}

core::Status CurlResponse::awaitHeaders() {
  for (;;) {
    // A stop is checked before each round, so a wakeup from the callback ends here once the poll
    // returns.
    if (stop_.stop_requested()) return std::unexpected(core::cancelled());
    pump();
    if (headersDone_ || transferDone_) break;
    waitForNetwork();
  }
  // Once the headers are in, a failure belongs to the body and shows in read().
  if (!headersDone_ && result_ != CURLE_OK) return std::unexpected(transferError());

  long code = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  // CURLINFO_RESPONSE_CODE gives the last response received, the same block whose fields are read
  // next.
  status_ = static_cast<int>(code);
  // Undone on the fly, the declared length would be the encoded one; a
  // chunked body's length is known only at its end, whatever else is declared.
  contentLength_ = blockEncoded_ || blockChunked_ ? -1 : blockLength_;
  return {};
}

void CurlResponse::pump() {
  int running = 0;
  curl_multi_perform(multi_, &running);
  int queued = 0;
  // This multi holds one easy handle only, so a DONE message is always this transfer's.
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg == CURLMSG_DONE) {
      transferDone_ = true;
      result_ = message->data.result;
    }
  }
}

void CurlResponse::waitForNetwork() {
  // Returns early on curl's own timers and on curl_multi_wakeup (a stop request).
  curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
}

size_t CurlResponse::onHeader(char* data, size_t size, size_t count, void* self) {
  static_cast<CurlResponse*>(self)->headerLine(std::string_view(data, size * count));
  return size * count;
}

void CurlResponse::headerLine(std::string_view line) {
  // A status line opens a new block and resets its fields: HTTP/1.1 302 Found gives 302, and a
  // line with no blank gives 0.
  if (line.starts_with("HTTP/")) {
    size_t blank = line.find(' ');
    blockStatus_ = blank == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(blank + 1, 3)).c_str());
    blockHasLocation_ = false;
    blockEncoded_ = false;
    blockLength_ = -1;
    blockChunked_ = false;
    return;
  }
  // The blank line ends a block; it counts as final unless it is 1xx or a 3xx with Location, which
  // curl follows. A 3xx without Location is final.
  if (trimmed(line).empty()) {
    bool interim = blockStatus_ >= 100 && blockStatus_ < 200;
    bool followed = blockStatus_ >= 300 && blockStatus_ < 400 && blockHasLocation_;
    if (!interim && !followed) headersDone_ = true;
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  // Names compare lower-cased; a later Content-Length in the same block overwrites an earlier one.
  std::string name = lowered(trimmed(line.substr(0, colon)));
  std::string_view value = trimmed(line.substr(colon + 1));
  if (name == "location" && !value.empty()) blockHasLocation_ = true;
  if (name == "content-encoding" && !value.empty() && lowered(value) != "identity") blockEncoded_ = true;
  if (name == "content-length") blockLength_ = parseLength(value);
  if (name == "transfer-encoding" && lowered(value) != "identity") blockChunked_ = true;
}

size_t CurlResponse::onBody(char* data, size_t size, size_t count, void* self) {
  return static_cast<CurlResponse*>(self)->bodyChunk(std::string_view(data, size * count));
}

size_t CurlResponse::bodyChunk(std::string_view chunk) {
  // Keep at most one chunk aside: curl holds on to the rest while paused.
  if (!pending_.empty()) {
    // The paused chunk stays with curl and comes again after unpausing; paused_ tells read() to
    // unpause.
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Outside read() target_ is empty, so room is 0 and the whole chunk goes to pending_; inside, a
  // 16 KiB chunk into a 4 KiB buffer copies 4 KiB and sets 12 KiB aside.
  size_t room = target_.size() - targetFilled_;
  size_t direct = std::min(room, chunk.size());
  if (direct > 0) std::memcpy(target_.data() + targetFilled_, chunk.data(), direct);
  targetFilled_ += direct;
  pending_.assign(chunk.substr(direct));
  return chunk.size();
}

size_t CurlResponse::takePending(std::span<char> buffer) {
  size_t n = std::min(buffer.size(), pending_.size());
  if (n > 0) std::memcpy(buffer.data(), pending_.data(), n);
  pending_.erase(0, n);
  return n;
}

ReadResult CurlResponse::read(std::span<char> buffer) {
  if (!added_) return ReadResult::failure(core::Error("http: read on a closed response body"));
  if (stop_.stop_requested()) return ReadResult::failure(core::cancelled());
  if (buffer.empty()) return {};

  // Bytes set aside are served first with no network work; curl is driven only when none are left.
  size_t count = takePending(buffer);
  if (count == 0 && !transferDone_) {
    target_ = buffer;
    targetFilled_ = 0;
    for (;;) {
      // Unpausing comes first in each round, since the redelivered chunk may fill the buffer with
      // no pump at all.
      if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);  // may hand over data at once
      }
      if (targetFilled_ > 0) break;
      pump();
      // The loop ends as soon as any byte arrives, so a read may give fewer bytes than the buffer
      // holds.
      if (targetFilled_ > 0 || transferDone_ || stop_.stop_requested()) break;
      waitForNetwork();
    }
    count = targetFilled_;
    target_ = {};
    targetFilled_ = 0;
    if (count == 0 && stop_.stop_requested()) return ReadResult::failure(core::cancelled());
  }

  // The end comes with the last bytes only when curl finished without error and nothing is set
  // aside; otherwise a later read gives the end or the error.
  if (count > 0) return ReadResult::bytes(count, transferDone_ && result_ == CURLE_OK && pending_.empty());
  if (result_ != CURLE_OK) return ReadResult::failure(transferError());
  return ReadResult::bytes(0, true);
}

core::Error CurlResponse::transferError() const {
  if (result_ == CURLE_TOO_MANY_REDIRECTS) return core::Error("stopped after 10 redirects");
  // curl's detailed message is preferred when it wrote one into errorBuffer_.
  if (errorBuffer_[0] != '\0') return core::Error(errorBuffer_);
  return core::Error(curl_easy_strerror(result_));
}

void CurlResponse::close() {
  onStop_.reset();  // waits for a running stop callback before the handle goes
  // The easy handle must leave the multi before either is cleaned up.
  if (added_) curl_multi_remove_handle(multi_, easy_);
  added_ = false;
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  easy_ = nullptr;
  multi_ = nullptr;
}

}  // namespace

core::Result<HttpRequest> newRequest(std::string_view method, std::string_view url) {
  if (!isToken(method)) return core::fail("invalid method \"{}\"", method);
  initCurl();
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return core::fail("parse \"{}\": out of memory", url);
  std::string text(url);
  // CURLU_NON_SUPPORT_SCHEME lets curl parse any scheme, so the scheme check below gives its own
  // message for everything but http and https.
  if (CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    std::string reason = curl_url_strerror(code);
    // The first letter of curl's reason is lower-cased so it reads on after the colon.
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return core::fail("parse \"{}\": {}", url, reason);
  }

  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string result;
    // A missing part gives an empty string, which the checks below turn into errors.
    if (curl_url_get(parsed.get(), which, &value, 0) == CURLUE_OK && value != nullptr) result = value;
    curl_free(value);
    return result;
  };
  std::string scheme = lowered(part(CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return core::fail("unsupported protocol scheme \"{}\"", scheme);
  if (part(CURLUPART_HOST).empty()) return core::fail("no host in request URL \"{}\"", url);
  return HttpRequest{std::string(method), std::move(text)};
}

core::Result<std::unique_ptr<HttpResponse>> send(const HttpRequest& request, std::stop_token stop) {
  initCurl();
  auto response = std::make_unique<CurlResponse>(std::move(stop));
  if (!response->valid()) return core::fail("http: cannot set up a transfer");
  // On any failure here the response goes out of scope, and its destructor's close() releases both
  // handles.
  if (auto started = response->start(request); !started) return std::unexpected(started.error());
  if (auto headers = response->awaitHeaders(); !headers) return std::unexpected(headers.error());
  return std::unique_ptr<HttpResponse>(std::move(response));
}

}  // namespace platform
