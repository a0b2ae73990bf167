// Counts of the requests a handler answers, by route and status, and the time each took,
// written in the Prometheus text format for a monitoring system to scrape.
//
//   http::RequestMetrics metrics;
//   http::Server server(options, metrics.Measure(std::move(router)));
//   std::string text; metrics.Write(text);  // orvane_http_requests_total{...} ...
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "lib/base/thread_safety.h"
#include "lib/http/http.h"

namespace http {

class RequestMetrics {
 public:
  // Wraps `next` so that each request it answers is counted under its route and status
  // and its time in the handler goes into the route's histogram.
  Handler Measure(Handler next);
  // The same for a head check: a request it answers from its head is counted.
  HeadCheck Measure(HeadCheck next);
  // Appends the counts and the histograms, with their HELP and TYPE lines.
  void Write(std::string& out) const;

  // The route a path is counted under: its segments of digits become "{id}"
  // ("/teachers/12/update" is "/teachers/{id}/update"), and a request that found nothing
  // (404) counts as "unmatched", so that made-up paths cannot grow the list without end.
  static std::string RouteOf(std::string_view path, int status);
  // Upper bounds of the latency buckets, in seconds (the last is +Inf).
  static constexpr std::array<double, 11> kBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                   0.5,   1,    2.5,   5,    10};
  // Routes counted by name at most; the others count as "other".
  static constexpr std::size_t kMostRoutes = 200;

 private:
  struct Route {
    std::map<int, std::uint64_t> byStatus;
    std::array<std::uint64_t, kBuckets.size() + 1> buckets{};
    double seconds = 0;
    std::uint64_t count = 0;
  };
  void record(std::string route, int status, double seconds);

  mutable base::Mutex mu_;
  std::map<std::string, Route> routes_ GUARDED_BY(mu_);
};

}  // namespace http
