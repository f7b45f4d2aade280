// The page router: exact paths and one-segment parameters ("/fsm/go/{desired}"),
// middleware around everything it answers, 405 for a known path asked with
// another method, and a settable handler for everything it does not route.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace http {

using Handler = std::function<void(Response&, Request&)>;
/// Receives the next handler and returns the one that wraps it.
using Middleware = std::function<Handler(Handler next)>;

/// Safe for concurrent serve() once set up; set-up (use, handle, notFound) is
/// done before the first request.
class Router {
 public:
  Router();
  // The middleware chain refers to this object, so it stays where it was made.
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  /// Adds a middleware layer; the first added is the outermost. Throws
  /// std::logic_error once a route has been added.
  void use(Middleware middleware);

  /// Routes `method` on `pattern`. A pattern is a path whose segments are
  /// literal or "{name}"; a parameter matches exactly one non-empty segment.
  /// Throws std::invalid_argument for a pattern not starting with '/' and
  /// std::logic_error for a method already routed on the same pattern.
  void handle(std::string_view method, std::string_view pattern, Handler handler);
  void get(std::string_view pattern, Handler handler) { handle("GET", pattern, std::move(handler)); }
  void post(std::string_view pattern, Handler handler) { handle("POST", pattern, std::move(handler)); }

  /// Answers requests no route takes (default: 404 with an empty body); the
  /// middleware wraps it too.
  void notFound(Handler handler);

  /// Answers one request through the middleware chain.
  void serve(Response& response, Request& request);

 private:
  struct Segment {
    std::string text;  // the literal, or the parameter's name
    bool isParam = false;
  };
  struct Route {
    std::vector<Segment> segments;
    std::vector<std::pair<std::string, Handler>> methods;
    std::string allow;  // the methods as one "Allow" value: "GET, POST"
  };

  void route(Response& response, Request& request) const;

  std::vector<Middleware> middleware_;
  std::vector<Route> routes_;  // in registration order; the first match wins
  Handler notFound_;
  Handler chain_;  // the middleware wrapped around route(), rebuilt by use()
};

/// True for the nine standard methods (CONNECT DELETE GET HEAD OPTIONS PATCH
/// POST PUT TRACE).
bool isStandardMethod(std::string_view method);

}  // namespace http
