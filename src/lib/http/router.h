// Routes requests to handlers by path template and method, first match in the order the
// routes were added. Paths not in clean form are first answered with a 301 to the cleaned
// path (query kept). Register a catch-all with Prefix("/") last (the static files) and the
// router never answers by itself; without one, an unmatched request gets 404. Routes may
// carry a head check, which Admit runs before the request's body is read, and a gate, which
// Pass runs before the handler; routes whose handlers never block can be served on the
// server's event loops (OnLoop).
//
//   http::Router router;
//   router.Handle("/subjects/{id}", {"GET"}, subjectsShowHandler);
//   router.Prefix("/", {}, http::FileServer("./dist/"));   // every path, every method
//   http::Handler handler = std::move(router);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/http.h"

namespace http {

// Building is not thread-safe; once built, serving (operator(), Admit) is, from any number of
// threads at once.
class Router {
 public:
  Router();
  Router(const Router&);
  Router(Router&&) noexcept;
  Router& operator=(const Router&);
  Router& operator=(Router&&) noexcept;
  ~Router();

  // Adds a route matching the whole decoded path against `pathTemplate`, in which
  // "{name}" matches one or more characters other than "/" and binds them to `name`.
  // `methods` lists the accepted methods exactly (upper case); empty accepts every method.
  // A malformed template throws std::invalid_argument.
  // `gate`, when given, decides when the route's requests run (see Pass).
  void Handle(std::string_view pathTemplate, std::vector<std::string> methods, Handler handler,
              Gate gate = {});
  // Adds a route matching every path that begins with `prefix`.
  void Prefix(std::string_view prefix, std::vector<std::string> methods, Handler handler);
  // Routes added from now on are checked from their head by `check` (none when empty).
  void CheckHeads(HeadCheck check);
  // Routes added from now on are served on the server's event loops (true) or by its
  // workers (false, as at first). Only handlers that never block belong on the loops.
  void ServeOnLoop(bool onLoop);

  // Serves `r` with the first matching route.
  void operator()(ResponseWriter& w, Request& r) const;
  // The head check for a server: answers a path not in clean form with its 301 and runs
  // the head check of the route `r` matches; a route without one lets `r` bring up to
  // `unchecked` body bytes.
  std::optional<std::uint64_t> Admit(ResponseWriter& w, Request& r, std::uint64_t unchecked) const;
  // The gate for a server: runs the gate of the route `r` matches; true at once for a route
  // without one.
  bool Pass(Request& r, std::function<void()> run) const;
  // The lane for a server: true when `r` is answered on the event loop (its route is
  // served there, or the router answers it by itself: a redirect to the clean path, 404).
  bool OnLoop(Request& r) const;

 private:
  struct Route;
  // The first route that matches `r`, with its path values bound; nullptr when none.
  const Route* match(Request& r) const;
  // Answers `r` with the 301 to its clean path; false when the path is clean.
  static bool redirectToClean(ResponseWriter& w, const Request& r);

  std::vector<Route> routes_;
  HeadCheck check_;
  bool onLoop_ = false;
};

// The clean form of a "/"-rooted path: doubled slashes collapsed, "." and ".." segments
// resolved (never above the root), a trailing slash kept. Segments that decode to "." or
// ".." (such as "%2e%2E") count as dot segments.
std::string CleanPath(std::string_view path);

}  // namespace http
