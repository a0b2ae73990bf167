// Serves the files below one directory. A directory is served as its index.html, or as a
// plain HTML listing when it has none; ".../index.html" is redirected to its directory and
// a directory named without its trailing slash to the name with it; anything missing,
// unreadable or outside the root (dot segments, encoded slashes and dots, NUL bytes,
// symbolic links leading out) is 404 "404 page not found".
//
//   router.Prefix("/", {}, http::FileServer("./dist/"));
#pragma once

#include <string>

#include "lib/http/http.h"

namespace http {

// A handler serving the request's decoded path below `root` (GET and HEAD get the file;
// every method is served alike).
Handler FileServer(std::string root);

}  // namespace http
