// Transport-independent HTTP request and response. A shell backend fills a
// Request from whatever carried it (a socket, a web view's scheme handler),
// runs the router, and sends the finished Response back.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/writer.h"

namespace http {

/// Header fields in arrival order; names compare case-insensitively.
class Headers {
 public:
  /// The first value of `name`, or "" when absent.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  /// All values of `name`, in order.
  std::vector<std::string_view> values(std::string_view name) const;
  /// Replaces every field `name` by one with `value`.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method;      ///< "GET", "POST", ... exactly as sent
  std::string target;      ///< the request URI as sent: path and query
  std::string host;        ///< Host header (or the URI's authority)
  std::string proto = "HTTP/1.1";
  std::string remoteAddr;  ///< peer address as the shell reports it
  Headers headers;
  std::string body;
  std::stop_token stop;    ///< the request's cancellation

  /// Path parameters set by the router, e.g. {"desired", "next_install"}.
  std::vector<std::pair<std::string, std::string>> params;

  /// The path part of target (before '?'), not decoded.
  std::string_view path() const;
  /// The query part of target (after '?'), without the '?'; "" when none.
  std::string_view rawQuery() const;
  /// The value of path parameter `name`, or "" when absent.
  std::string_view param(std::string_view name) const;
};

/// The answer under construction. The first write commits status 200 unless
/// writeHeader chose another; once committed, the status no longer changes.
class Response : public core::Writer {
 public:
  Headers headers;

  void writeHeader(int status);
  core::Status write(std::string_view bytes) override;

  /// The status sent: the committed one, or 200 when nothing was committed.
  int status() const { return status_ == 0 ? 200 : status_; }
  bool committed() const { return status_ != 0; }
  const std::string& body() const { return body_; }
  std::string takeBody() { return std::move(body_); }
  /// Forgets status, headers and body, as if nothing had been written.
  void reset();

 private:
  int status_ = 0;
  std::string body_;
};

}  // namespace http
