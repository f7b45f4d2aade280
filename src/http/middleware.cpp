#include "http/middleware.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include <fmt/format.h>

// A feature test rather than a platform test: where the C library offers no
// backtrace (the Windows toolchains), the recoverer writes the message alone.
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define TW_HAVE_BACKTRACE 1
#endif

namespace http {

namespace {

void logRequest(const logging::Logger& logger, const Request& request, const Response& response,
                std::chrono::nanoseconds elapsed) {
  logger.print(fmt::format("\"{} http://{}{} {}\" from {} - {:03d} {}B in {}", request.method, request.host,
                           request.target, request.proto, request.remoteAddr, response.status(),
                           response.body().size(), formatDuration(elapsed)));
}

// The message and the stack of the thread that caught the exception. C++
// keeps no record of where an exception was thrown, so the stack printed is
// the one at the catch site: it shows the request's path through the
// middleware, not the throwing frame. That is the best available without
// extra libraries.
void reportPanic(std::string_view what) {
  std::string message = fmt::format("panic: {}\n", what);
  std::fwrite(message.data(), 1, message.size(), stderr);
#ifdef TW_HAVE_BACKTRACE
  void* frames[32];
  int count = backtrace(frames, 32);
  static constexpr std::string_view heading = "stack of the recovering thread:\n";
  std::fwrite(heading.data(), 1, heading.size(), stderr);
  std::fflush(stderr);
  // Frame 0 is this function; the rest leads back to the thread's start.
  if (count > 1) backtrace_symbols_fd(frames + 1, count - 1, 2);
#endif
  std::fflush(stderr);
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds duration) {
  // Written from the end backwards, as the digits come out of the divisions.
  char buf[32];
  size_t w = sizeof buf;
  auto put = [&](std::string_view text) {
    w -= text.size();
    std::memcpy(buf + w, text.data(), text.size());
  };
  auto putNumber = [&](uint64_t value) {
    do {
      buf[--w] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
  };
  // Puts the `precision` lowest digits as a fraction without trailing zeros
  // and returns the whole units above them.
  auto putFraction = [&](uint64_t value, int precision) {
    bool significant = false;
    for (int i = 0; i < precision; ++i) {
      uint64_t digit = value % 10;
      significant = significant || digit != 0;
      if (significant) buf[--w] = static_cast<char>('0' + digit);
      value /= 10;
    }
    if (significant) buf[--w] = '.';
    return value;
  };

  int64_t count = duration.count();
  // Unsigned negation keeps the most negative value representable.
  uint64_t u = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  if (u == 0) return "0s";
  if (u < 1'000'000'000) {
    if (u < 1'000) {
      put("ns");
      putNumber(u);
    } else if (u < 1'000'000) {
      put("\u00b5s");
      putNumber(putFraction(u, 3));
    } else {
      put("ms");
      putNumber(putFraction(u, 6));
    }
  } else {
    put("s");
    u = putFraction(u, 9);
    putNumber(u % 60);
    if (u /= 60; u > 0) {
      put("m");
      putNumber(u % 60);
      if (u /= 60; u > 0) {
        put("h");
        putNumber(u);
      }
    }
  }
  if (count < 0) put("-");
  return std::string(buf + w, sizeof buf - w);
}

Middleware requestLogger(const logging::Logger& logger) {
  return [logger](Handler next) -> Handler {
    return [logger, next = std::move(next)](Response& response, Request& request) {
      auto start = std::chrono::steady_clock::now();
      try {
        next(response, request);
      } catch (...) {
        // Logged all the same, then left to whoever is outside.
        logRequest(logger, request, response, std::chrono::steady_clock::now() - start);
        throw;
      }
      logRequest(logger, request, response, std::chrono::steady_clock::now() - start);
    };
  };
}

Middleware recoverer() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Response& response, Request& request) {
      try {
        next(response, request);
        return;
      } catch (const std::exception& e) {
        reportPanic(e.what());
      } catch (...) {
        reportPanic("unknown exception");
      }
      response.reset();
      response.writeHeader(500);
    };
  };
}

}  // namespace http
