// The access logger: one line per answered request on standard output, written with a
// single write, in the common log format:
//   127.0.0.1 - - [02/Jan/2006:15:04:05 -0700] "GET /subjects HTTP/1.1" 200 512
// A request whose handler ended without any reply (it threw) writes no line.
//
//   http::Serve(":3000", 8, http::AccessLog(std::move(router)), onListening);
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/time.h"
#include "lib/http/http.h"

namespace http {

// Wraps `next` so that each request it answers writes its access line.
Handler AccessLog(Handler next);
// The same for a head check: a request it answers from its head writes its line.
HeadCheck AccessLog(HeadCheck next);

// The access line (with its line feed) for `r`, arrived at `arrival`, answered with
// `status` and `bytes` body bytes.
std::string AccessLine(const Request& r, base::Time arrival, int status, std::uint64_t bytes);

}  // namespace http
