// The router's two middleware layers: the request logger (outermost) and the
// panic recoverer inside it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "http/router.h"
#include "log/log.h"

namespace http {

/// Logs one line per request when its handler has finished:
/// "GET http://host/uri HTTP/1.1" from ADDR - 200 123B in 850µs
/// It writes through a copy of `logger`.
Middleware requestLogger(const logging::Logger& logger);

/// A duration as Go prints one: "0s", "850ns", "1.5µs", "12.345678ms",
/// "2.5s", "1m30s", "1h0m0s" (fraction digits with trailing zeros trimmed).
std::string formatDuration(std::chrono::nanoseconds duration);

/// Catches any exception escaping the inner handlers: writes its message and
/// a call stack to stderr and answers 500 with an empty body.
Middleware recoverer();

}  // namespace http
