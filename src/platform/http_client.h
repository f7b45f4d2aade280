// The process's HTTP client: GET with redirects (at most 10), proxies from
// the environment, transparent decompression. POSIX: libcurl; Windows: WinHTTP.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

/// What one read of a response body gave.
struct ReadResult {
  size_t count = 0;                  ///< bytes placed in the buffer
  bool end = false;                  ///< the body has ended (no more bytes will come); may come with count > 0
  std::optional<core::Error> error;  ///< a failure other than the end

  static ReadResult bytes(size_t count, bool end) { return {count, end, std::nullopt}; }
  static ReadResult failure(core::Error error) { return {0, false, std::move(error)}; }
};

/// Something that yields bytes in reads, like a response body.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual ReadResult read(std::span<char> buffer) = 0;
};

/// A response whose headers have arrived; the body is read on demand and
/// released by close() or the destructor.
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual int status() const = 0;
  /// The declared length, or -1 when none is declared (also when the
  /// transfer is compressed and undone on the fly).
  virtual std::int64_t contentLength() const = 0;
  virtual Reader& body() = 0;
  virtual void close() = 0;
};

/// A checked request, ready to send.
struct HttpRequest {
  std::string method;
  std::string url;
};

/// Checks `url` (an absolute http or https address) and makes the request.
core::Result<HttpRequest> newRequest(std::string_view method, std::string_view url);

/// Sends `request` and waits for the final response's headers (after
/// redirects). A stop request aborts it at any point, the body's reads too.
core::Result<std::unique_ptr<HttpResponse>> send(const HttpRequest& request, std::stop_token stop);

}  // namespace platform
