/*
 * Times wrapped handlers and head checks and adds each answered request to per-route counters,
 * which Write prints as Prometheus text. The wrapped call runs against a StatusRecorder; RouteOf
 * then turns the path into a label and record() stores the sample. record() and Write both hold
 * mu_, so a scrape sees whole samples while finishing requests wait for it. The wrappers capture
 * `this`, so the metrics object must outlive them.
 */
#include "lib/http/metrics.h"

#include <chrono>

#include <fmt/format.h>

namespace http {
namespace {

// Passes everything on and notes the status, as the access log does.
class StatusRecorder final : public ResponseWriter {
 public:
  explicit StatusRecorder(ResponseWriter& next) : next_(next) {}
  HeaderMap& Header() override { return next_.Header(); }
  void WriteHeader(int status) override {
    // The first status counts. A body write also sets wrote_, so a WriteHeader(500) after it is
    // still recorded as 200.
    if (!wrote_) status_ = status;
    wrote_ = true;
    next_.WriteHeader(status);
  }
  void Write(std::string_view bytes) override {
    wrote_ = true;
    next_.Write(bytes);
  }
  int Status() const { return status_; }

 private:
  ResponseWriter& next_;
  bool wrote_ = false;
  int status_ = 200;
};

// A label value with \, " and line feeds escaped.
std::string label(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string RequestMetrics::RouteOf(std::string_view path, int status) {
  if (status == 404) return "unmatched";
  std::string route;
  std::size_t start = 0;
  while (start < path.size()) {
    // Searching from start + 1 skips the segment's own '/': "/teachers/12" splits into "/teachers"
    // and "/12". For the last segment `slash` is npos, and substr cuts the huge length to what
    // remains.
    std::size_t slash = path.find('/', start + 1);
    std::string_view segment = path.substr(start, slash - start);  // with its leading '/'
    bool digits =
        segment.size() > 1 && segment.find_first_not_of("0123456789", 1) == std::string_view::npos;
    route += digits ? std::string_view("/{id}") : segment;
    if (slash == std::string_view::npos) break;
    start = slash;
  }
  return route.empty() ? "/" : route;
}

Handler RequestMetrics::Measure(Handler next) {
  return [this, next = std::move(next)](ResponseWriter& w, Request& r) {
    StatusRecorder recorder(w);
    const auto start = std::chrono::steady_clock::now();
    // A handler that ends with no reply (AbortConnection) is not counted: nothing was
    // answered, and the server logs it.
    next(recorder, r);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    record(RouteOf(r.Path(), recorder.Status()), recorder.Status(), took.count());
  };
}

HeadCheck RequestMetrics::Measure(HeadCheck next) {
  return [this, next = std::move(next)](ResponseWriter& w, Request& r) {
    StatusRecorder recorder(w);
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::uint64_t> bodyBytes = next(recorder, r);
    // An empty result means the check has replied itself. Recording the other case here would
    // count a request twice when its handler is wrapped too.
    if (!bodyBytes) {
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      record(RouteOf(r.Path(), recorder.Status()), recorder.Status(), took.count());
    }
    return bodyBytes;
  };
}

void RequestMetrics::record(std::string route, int status, double seconds) {
  base::MutexLock lock(mu_);
  auto it = routes_.find(route);
  if (it == routes_.end()) {
    // Only a route not yet in the map is folded into "other", so known routes keep their own
    // counts once the map is full.
    if (routes_.size() >= kMostRoutes) route = "other";
    it = routes_.try_emplace(std::move(route)).first;
  }
  Route& r = it->second;
  ++r.byStatus[status];
  // A time equal to a bound stays in that bound's bucket: 0.03 s and 0.05 s both stop at index 3,
  // while 12 s passes every bound and lands in the extra last slot.
  std::size_t bucket = 0;
  while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) ++bucket;
  ++r.buckets[bucket];
  r.seconds += seconds;
  ++r.count;
}

void RequestMetrics::Write(std::string& out) const {
  base::MutexLock lock(mu_);
  out += "# HELP orvane_http_requests_total Requests answered, by route and status.\n";
  out += "# TYPE orvane_http_requests_total counter\n";
  for (const auto& [route, r] : routes_)
    for (const auto& [status, n] : r.byStatus)
      out += fmt::format("orvane_http_requests_total{{route=\"{}\",status=\"{}\"}} {}\n",
                         label(route), status, n);
  out += "# HELP orvane_http_request_duration_seconds Time in the handler, by route.\n";
  out += "# TYPE orvane_http_request_duration_seconds histogram\n";
  for (const auto& [route, r] : routes_) {
    const std::string name = label(route);
    std::uint64_t cumulative = 0;
    // Slots hold separate counts but are printed as running totals: 2, 1, 0 become 2, 3, 3. The
    // extra round prints +Inf, which equals the count line because record() raises one slot and
    // the count together.
    for (std::size_t i = 0; i <= kBuckets.size(); ++i) {
      cumulative += r.buckets[i];
      out += fmt::format(
          "orvane_http_request_duration_seconds_bucket{{route=\"{}\",le=\"{}\"}} {}\n", name,
          i < kBuckets.size() ? fmt::format("{}", kBuckets[i]) : "+Inf", cumulative);
    }
    out += fmt::format("orvane_http_request_duration_seconds_sum{{route=\"{}\"}} {}\n", name,
                       r.seconds);
    out += fmt::format("orvane_http_request_duration_seconds_count{{route=\"{}\"}} {}\n", name,
                       r.count);
  }
}

}  // namespace http
