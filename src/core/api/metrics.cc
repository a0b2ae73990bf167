// What a monitoring system scrapes: the requests, the database pool and its errors, and
// the page-memory budget, in the Prometheus text format. Open to the machine itself (the
// nginx site denies it to everyone else), or to anyone with ORVANE_METRICS_TOKEN.
#include <fmt/format.h>

#include "core/api/api.h"
#include "core/api/handlers.h"
#include "core/config/config.h"
#include "lib/db/db.h"
#include "lib/session/session.h"
#include "orm/orm.h"

namespace api {
namespace {

// Compares the start of the text only, as a port may follow. The closing bracket in "[::1]"
// matters: without it "[::12]:5000" would match too. The last form is an IPv4 loopback address
// written as IPv6.
bool loopback(std::string_view address) {
  return address.starts_with("127.") || address.starts_with("[::1]") ||
         address.starts_with("[::ffff:127.");
}

bool allowed(const http::Request& r) {
  // A configured token replaces the address test, so a local request must then send it too. The
  // test for empty comes first, or a bare "Bearer " would match an unset token.
  if (!config::MetricsToken.empty())
    return session::EqualSecrets(r.Header().Get("Authorization"), "Bearer " + config::MetricsToken);
  return loopback(r.RemoteAddr());
}

}  // namespace

http::RequestMetrics& Metrics() {
  // Built on the first call, once even if threads race for it, and never destroyed, so the
  // reference stays valid while the process shuts down.
  static http::RequestMetrics* const metrics = new http::RequestMetrics;
  return *metrics;
}

void metricsHandler(W& w, R& r) {
  w.Header().Set("Cache-Control", "no-store");
  if (!allowed(r)) return http::Error(w, "forbidden", 403);
  std::string out;
  Metrics().Write(out);
  // One snapshot serves all the pool figures, so the two states add up: 5 open with 3 idle gives 2
  // in use.
  const db::PoolStats pool = orm::currDB.Stats();
  out += "# HELP orvane_db_pool_connections Database connections open, by state.\n";
  out += "# TYPE orvane_db_pool_connections gauge\n";
  out += fmt::format("orvane_db_pool_connections{{state=\"in_use\"}} {}\n", pool.open - pool.idle);
  out += fmt::format("orvane_db_pool_connections{{state=\"idle\"}} {}\n", pool.idle);
  out += "# HELP orvane_db_pool_size Most database connections the pool opens.\n";
  out += "# TYPE orvane_db_pool_size gauge\n";
  out += fmt::format("orvane_db_pool_size {}\n", pool.size);
  out += "# HELP orvane_db_pool_waiting Requests waiting for a database connection.\n";
  out += "# TYPE orvane_db_pool_waiting gauge\n";
  out += fmt::format("orvane_db_pool_waiting {}\n", pool.waiting);
  out += "# HELP orvane_db_errors_total Database failures, by the server's error number.\n";
  out += "# TYPE orvane_db_errors_total counter\n";
  // One series for each code returned; with none, the HELP and TYPE lines stand alone. Doubled
  // braces in the format print as single ones.
  for (const auto& [code, n] : db::ErrorCounts())
    out += fmt::format("orvane_db_errors_total{{code=\"{}\"}} {}\n", code, n);
  out +=
      "# HELP orvane_page_memory_budget_bytes Memory the large pages may hold at once "
      "(ORVANE_PAGE_MEMORY; 0: no bound).\n";
  out += "# TYPE orvane_page_memory_budget_bytes gauge\n";
  out += fmt::format("orvane_page_memory_budget_bytes {}\n", config::PageMemory);
  w.Header().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  w.Write(out);
}

}  // namespace api
