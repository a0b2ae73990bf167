/*
 * Dispatches requests to the first registered route whose method and path both fit, after
 * redirecting paths that are not in clean form. Handle and Prefix append routes and copy the
 * current check_ and onLoop_ into them, so CheckHeads and ServeOnLoop affect only routes
 * registered later. Admit, Pass, OnLoop and the call operator each run match() afresh and use a
 * different part of the route found. Nothing here locks, so registration must be over before
 * requests are served concurrently.
 */
#include "lib/http/router.h"

#include <boost/url/pct_string_view.hpp>
#include <stdexcept>

namespace http {

// A template is a list of segments; a variable segment binds the whole path segment.
struct Router::Route {
  struct Segment {
    std::string text;  // literal text, or the variable's name
    bool variable = false;
  };
  std::vector<Segment> segments;  // split at "/" (the leading "" included)
  std::string prefix;             // set for prefix routes
  bool isPrefix = false;
  std::vector<std::string> methods;
  Handler handler;
  HeadCheck check;
  // Prefix() leaves this empty, so Pass() lets requests for prefix routes straight through.
  Gate gate;
  bool onLoop = false;

  // An empty list accepts any method. Names are compared exactly, so a route for GET alone does
  // not take HEAD.
  bool MatchMethod(const std::string& method) const {
    if (methods.empty()) return true;
    for (const auto& m : methods) {
      if (m == method) return true;
    }
    return false;
  }
};

// Defined here because Route is complete only in this file, and copying or destroying the routes
// needs the full type.
Router::Router() = default;
Router::Router(const Router&) = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(const Router&) = default;
Router& Router::operator=(Router&&) noexcept = default;
Router::~Router() = default;

namespace {

// Yields one part more than there are slashes: "/a/" gives "", "a", "". The result is therefore
// never empty, which CleanPath relies on for parts.back(). The views point into `path` and must
// not outlive it.
std::vector<std::string_view> splitSlash(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

// Looks through percent escapes, so "%2e%2E" counts as "..". With a malformed escape `decoded`
// stays empty and the segment is treated as an ordinary one.
bool isDotSegment(std::string_view raw, bool twoDots) {
  std::string decoded;
  if (raw.find('%') == std::string_view::npos) {
    decoded = std::string(raw);
  } else if (auto pct = boost::urls::make_pct_string_view(raw)) {
    decoded = pct->decode();
  }
  return decoded == (twoDots ? ".." : ".");
}

}  // namespace

void Router::Handle(std::string_view pathTemplate, std::vector<std::string> methods,
                    Handler handler, Gate gate) {
  if (pathTemplate.empty() || pathTemplate.front() != '/') {
    throw std::invalid_argument("router: path template must begin with \"/\": " +
                                std::string(pathTemplate));
  }
  Route route;
  for (std::string_view part : splitSlash(pathTemplate)) {
    Route::Segment seg;
    if (!part.empty() && part.front() == '{') {
      // Three characters are the least that hold a name, so "{}" is refused. Each throw comes
      // before routes_ is touched, so a rejected template leaves no route behind.
      if (part.size() < 3 || part.back() != '}' ||
          part.substr(1, part.size() - 2).find_first_of("{}") != std::string_view::npos) {
        throw std::invalid_argument("router: malformed variable in " + std::string(pathTemplate));
      }
      seg.variable = true;
      seg.text = std::string(part.substr(1, part.size() - 2));
      // match() hands values over by name alone, so a name may appear only once in a template.
      for (const auto& other : route.segments) {
        if (other.variable && other.text == seg.text) {
          throw std::invalid_argument("router: variable {" + seg.text + "} bound twice in " +
                                      std::string(pathTemplate));
        }
      }
    } else if (part.find_first_of("{}") != std::string_view::npos) {
      throw std::invalid_argument("router: a variable must fill a whole segment in " +
                                  std::string(pathTemplate));
    } else {
      seg.text = std::string(part);
    }
    route.segments.push_back(std::move(seg));
  }
  route.methods = std::move(methods);
  route.handler = std::move(handler);
  route.check = check_;
  route.gate = std::move(gate);
  route.onLoop = onLoop_;
  routes_.push_back(std::move(route));
}

void Router::Prefix(std::string_view prefix, std::vector<std::string> methods, Handler handler) {
  if (prefix.empty() || prefix.front() != '/') {
    throw std::invalid_argument("router: prefix must begin with \"/\": " + std::string(prefix));
  }
  Route route;
  route.isPrefix = true;
  route.prefix = std::string(prefix);
  route.methods = std::move(methods);
  route.handler = std::move(handler);
  route.check = check_;
  route.onLoop = onLoop_;
  routes_.push_back(std::move(route));
}

void Router::CheckHeads(HeadCheck check) { check_ = std::move(check); }

void Router::ServeOnLoop(bool onLoop) { onLoop_ = onLoop; }

bool Router::redirectToClean(ResponseWriter& w, const Request& r) {
  const std::string& raw = r.RawPath();
  // Targets that are not paths, such as the "*" of OPTIONS, are left alone.
  if (raw.empty() || raw.front() != '/') return false;
  std::string clean = CleanPath(raw);
  if (clean == raw) return false;
  // CleanPath saw only the path, so the query has to be put back or the redirect would lose it.
  if (!r.RawQuery().empty()) clean += "?" + r.RawQuery();
  Redirect(w, r, clean, 301);
  return true;
}

const Router::Route* Router::match(Request& r) const {
  const std::string& path = r.Path();
  std::vector<std::string_view> parts = splitSlash(path);
  for (const Route& route : routes_) {
    if (!route.MatchMethod(r.Method())) continue;
    if (route.isPrefix) {
      // A plain string comparison that ignores segments: the prefix "/files" also takes "/files2",
      // while "/files/" does not. Registered early, a short prefix hides later routes beneath it.
      if (path.starts_with(route.prefix)) return &route;
      continue;
    }
    // A trailing slash adds an empty part, so "/a" and "/a/" need separate routes.
    if (route.segments.size() != parts.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < parts.size() && match; ++i) {
      const auto& seg = route.segments[i];
      match = seg.variable ? !parts[i].empty() : seg.text == parts[i];
    }
    if (!match) continue;
    // Values are set only once the whole template fits, so a route that fails halfway leaves none
    // on the request.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (route.segments[i].variable) r.SetPathValue(route.segments[i].text, parts[i]);
    }
    return &route;
  }
  return nullptr;
}

void Router::operator()(ResponseWriter& w, Request& r) const {
  if (redirectToClean(w, r)) return;
  if (const Route* route = match(r)) return route->handler(w, r);
  Error(w, "404 page not found", 404);
}

std::optional<std::uint64_t> Router::Admit(ResponseWriter& w, Request& r,
                                           std::uint64_t unchecked) const {
  if (redirectToClean(w, r)) return std::nullopt;
  const Route* route = match(r);
  // With no route or no check the caller's own number stands; an unmatched request gets its 404
  // later, from the call operator.
  if (route == nullptr || !route->check) return unchecked;
  return route->check(w, r);
}

bool Router::Pass(Request& r, std::function<void()> run) const {
  const Route* route = match(r);
  // `run` is handed over only when there is a gate; otherwise it is dropped uncalled and true is
  // returned.
  if (route == nullptr || !route->gate) return true;
  return route->gate(r, std::move(run));
}

bool Router::OnLoop(Request& r) const {
  const std::string& raw = r.RawPath();
  // Same test as redirectToClean, and the two must agree. Redirects and 404s run no registered
  // handler, so both report true here.
  if (!raw.empty() && raw.front() == '/' && CleanPath(raw) != raw) return true;
  const Route* route = match(r);
  return route == nullptr || route->onLoop;
}

// Works on the still encoded path and keeps the escapes of the segments that remain:
// "/a/./b/../c%20d/" becomes "/a/c%20d/". Cleaning a clean path changes nothing, so the redirect
// cannot loop.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> out;
  std::vector<std::string_view> parts = splitSlash(path);
  for (std::string_view part : parts) {
    if (part.empty() || isDotSegment(part, false)) continue;
    if (isDotSegment(part, true)) {
      // At the root there is nothing to drop, so "/../a" becomes "/a".
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  std::string clean;
  for (std::string_view part : out) clean.append("/").append(part);
  if (clean.empty()) return "/";
  // A trailing slash (also one left by a final dot segment) names a directory.
  std::string_view last = parts.back();
  if (last.empty() || isDotSegment(last, false) || isDotSegment(last, true)) clean.push_back('/');
  return clean;
}

}  // namespace http
