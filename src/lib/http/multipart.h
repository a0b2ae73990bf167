// The multipart/form-data parser behind Request::ParseMultipartForm, usable on its own
// (fuzzing, tests). It streams the body: file parts are kept in memory while a shared
// budget lasts and are written to temporary files beyond it.
//
//   auto boundary = http::MultipartBoundary(r.Header().Get("Content-Type"));
//   if (!boundary) return boundary.error();
//   auto form = http::ParseMultipart(r.RequestBody(), *boundary, 32 << 20);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/http/http.h"

namespace http {

// The boundary of a multipart/form-data Content-Type; errors "request Content-Type isn't
// multipart/form-data" and "no multipart boundary param in Content-Type".
[[nodiscard]] base::Result<std::string> MultipartBoundary(std::string_view contentType);

// Parses the whole `body` as multipart form data with `boundary`. Malformed input gives
// one error whose text begins with "multipart: ".
[[nodiscard]] base::Result<MultipartForm> ParseMultipart(Body& body, std::string_view boundary,
                                                         std::uint64_t maxMemory);

}  // namespace http
