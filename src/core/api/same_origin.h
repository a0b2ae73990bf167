// Refusal of state-changing requests that the browser marks as sent by another origin (a
// page of another site, or of another port of this host). The decision needs the request
// head alone, so it can be taken before the body is read.
//
//   if (base::Error refused = crossOriginWrite(r, changesState(r)))
//     return http::Error(w, refused.Message(), 403);
#pragma once

#include "lib/base/error.h"
#include "lib/http/http.h"

namespace api {

// True for the methods that may change state: everything but GET, HEAD, OPTIONS, TRACE.
bool unsafeMethod(const http::Request& r);

// A failure when `changesState` and the browser says the request came from elsewhere:
// Sec-Fetch-Site other than "same-origin" or "none", or, from a browser without that
// header, an Origin whose host and port are not the ones the request was sent to (Host,
// or X-Forwarded-Host behind a proxy). Requests with neither header pass.
base::Error crossOriginWrite(const http::Request& r, bool changesState);

// Wraps `next` so that a refused request gets 403 and a plain text, and `next` never runs.
http::Handler sameOrigin(http::Handler next, bool (*changesState)(const http::Request&));

}  // namespace api
