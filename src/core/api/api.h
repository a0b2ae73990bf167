// The web front end: the route table, the token check that guards it, and the page
// handlers behind it.
//
//   api::Init();                        // session store and token check, from the keys
//   options.CheckHead = http::AccessLog(api::Admission(api::Handlers()));
//   http::Server server(options, http::AccessLog(api::Handlers()));
#pragma once

#include "lib/http/metrics.h"
#include "lib/http/router.h"

namespace api {

// Creates the session store and the token middleware from the configured keys. Called
// once, before the start-up sequence.
void Init();

// The router with every route, in matching order; the last serves files from ./dist/.
http::Router Handlers();

// The server's head check for `router`: guarded routes are refused from the head and may
// bring up to ORVANE_MAX_UPLOAD_BYTES; open ones a small form.
http::HeadCheck Admission(http::Router router);

// The process's request counts and latencies, which /metrics shows; the server's handler
// is wrapped in Metrics().Measure.
http::RequestMetrics& Metrics();

}  // namespace api
