// The one question a balancer or a service manager asks without a login: does this
// process reach its database? The reply tells nothing else. It is read from what the
// database's monitor last saw, so it comes at once, on the event loop, even while the
// database is stalled.
#include <chrono>

#include "core/api/handlers.h"
#include "orm/orm.h"

namespace api {

void healthzHandler(W& w, R&) {
  w.Header().Set("Cache-Control", "no-store");
  if (!orm::currDB.Session().Answers(std::chrono::seconds(1)))
    return http::Error(w, "database unavailable", 503);
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Write("ok\n");
}

}  // namespace api
