/*
 * Each pattern becomes a list of segments, and a route collects the methods registered on one
 * segment list. use() wraps the middleware around route() into chain_, which serve() calls for
 * every request. route() answers a non-standard method with 405, calls the first handler whose
 * path and method both match after filling request.params, answers 405 with an Allow header when
 * only the path matched, and otherwise calls notFound_. The constructor and use() both capture
 * this, so the router must stay at the address where it was made.
 */
#include "http/router.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace http {

namespace {

// Checked by linear search, so a method outside this list gets 405 before any path is looked at.
constexpr std::array<std::string_view, 9> standardMethods = {
    "CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", "TRACE"};

// Cuts the next segment off `rest` (which follows a '/'); `last` tells
// whether no '/' followed it.
std::string_view nextSegment(std::string_view& rest, bool& last) {
  // For rest "go/next" this returns "go" with last false and leaves "next"; the next call returns
  // "next" with last true. An empty rest yields "" with last true, so the pattern "/" is one empty
  // literal segment.
  size_t slash = rest.find('/');
  last = slash == std::string_view::npos;
  std::string_view segment = rest.substr(0, slash);
  rest = last ? std::string_view{} : rest.substr(slash + 1);
  return segment;
}

void answerNotFound(Response& response, Request&) { response.writeHeader(404); }

}  // namespace

bool isStandardMethod(std::string_view method) {
  return std::find(standardMethods.begin(), standardMethods.end(), method) != standardMethods.end();
}

Router::Router() : notFound_(answerNotFound), chain_([this](Response& res, Request& req) { route(res, req); }) {}

void Router::use(Middleware middleware) {
  // Middleware can only be added while the route table is still empty.
  if (!routes_.empty()) throw std::logic_error("http: all middleware must be added before the first route");
  middleware_.push_back(std::move(middleware));
  // The first added is the outermost, so wrap from the last one outwards.
  chain_ = [this](Response& res, Request& req) { route(res, req); };
  // With use(A) and then use(B), this builds A(B(route)).
  for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) chain_ = (*it)(std::move(chain_));
}

void Router::handle(std::string_view method, std::string_view pattern, Handler handler) {
  if (!pattern.starts_with('/')) {
    throw std::invalid_argument("http: route pattern must begin with '/': " + std::string(pattern));
  }
  std::vector<Segment> segments;
  std::string_view rest = pattern.substr(1);
  for (bool last = false; !last;) {
    std::string_view text = nextSegment(rest, last);
    // Needs at least one character between the braces, so "{}" stays a literal segment.
    bool isParam = text.size() > 2 && text.front() == '{' && text.back() == '}';
    segments.push_back({std::string(isParam ? text.substr(1, text.size() - 2) : text), isParam});
  }

  // Parameter names count here, so "/a/{x}" and "/a/{y}" become two routes that match the same
  // paths; the one registered first wins.
  auto sameShape = [&](const Route& r) {
    return std::equal(r.segments.begin(), r.segments.end(), segments.begin(), segments.end(),
                      [](const Segment& a, const Segment& b) { return a.isParam == b.isParam && a.text == b.text; });
  };
  auto existing = std::find_if(routes_.begin(), routes_.end(), sameShape);
  Route& route = existing != routes_.end() ? *existing : routes_.emplace_back(Route{std::move(segments), {}, {}});

  for (const auto& [known, unused] : route.methods) {
    if (known == method) {
      throw std::logic_error("http: " + std::string(method) + " " + std::string(pattern) + " is routed twice");
    }
  }
  route.methods.emplace_back(method, std::move(handler));
  if (!route.allow.empty()) route.allow += ", ";
  route.allow += method;
}

// An empty handler restores the default 404.
void Router::notFound(Handler handler) { notFound_ = handler ? std::move(handler) : Handler(answerNotFound); }

void Router::serve(Response& response, Request& request) { chain_(response, request); }

void Router::route(Response& response, Request& request) const {
  if (!isStandardMethod(request.method)) {
    response.writeHeader(405);
    return;
  }
  std::string_view path = request.path();
  if (!path.starts_with('/')) {
    notFound_(response, request);
    return;
  }
  path.remove_prefix(1);

  auto matches = [path](const Route& route) {
    std::string_view rest = path;
    bool last = false;
    for (size_t i = 0; i < route.segments.size(); ++i) {
      std::string_view segment = nextSegment(rest, last);
      const Segment& want = route.segments[i];
      // The path must run out exactly at the route's last segment. "/fsm/go/x/" fails against
      // "/fsm/go/{desired}" because "x" is not last.
      if (last != (i + 1 == route.segments.size())) return false;
      // A parameter refuses an empty segment, so "/fsm/go/" does not match either.
      if (want.isParam ? segment.empty() : segment != want.text) return false;
    }
    return true;
  };

  const Route* known = nullptr;  // the first route on this path, for its "Allow"
  for (const Route& route : routes_) {
    if (!matches(route)) continue;
    for (const auto& [method, handler] : route.methods) {
      if (method != request.method) continue;
      // The path is walked a second time to collect the parameters, which are appended to whatever
      // request.params already holds.
      std::string_view rest = path;
      bool last = false;
      for (const Segment& want : route.segments) {
        std::string_view segment = nextSegment(rest, last);
        if (want.isParam) request.params.emplace_back(want.text, segment);
      }
      handler(response, request);
      return;
    }
    // Only routes whose path matched but whose methods did not reach this line.
    if (known == nullptr) known = &route;
  }
  if (known != nullptr) {
    // The Allow value comes from the first such route alone, even if a later route on the same
    // paths registers other methods.
    response.headers.set("Allow", known->allow);
    response.writeHeader(405);
    return;
  }
  notFound_(response, request);
}

}  // namespace http
