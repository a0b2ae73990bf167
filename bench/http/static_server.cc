// The two servers of the static-file benchmark, started by run.mjs on free loopback ports:
// the full chain a static request takes in the program (access log, router with its
// catch-all, file server), and the baseline, a bare handler answering the same bytes from
// memory. Prints "full <port> baseline <port>" on standard error; access lines go to
// standard output (send them to /dev/null).
//   http_static_server <directory> <file name> [threads]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/http/access_log.h"
#include "lib/http/file_server.h"
#include "lib/http/router.h"
#include "lib/http/server.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <directory> <file name> [threads]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  int threads = argc > 3 ? std::atoi(argv[3]) : 8;
  std::ifstream in(dir + "/" + argv[2], std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  std::string bytes = content.str();

  http::Router router;
  router.Handle("/login", {}, [](http::ResponseWriter& w, http::Request&) { w.Write("login"); });
  router.Prefix("/", {}, http::FileServer(dir));
  http::ServerOptions full;
  full.ListenAddress = "127.0.0.1:0";
  full.Threads = threads;
  http::Server fullServer(full, http::AccessLog(std::move(router)));

  http::ServerOptions bare = full;
  http::Server bareServer(bare, [bytes](http::ResponseWriter& w, http::Request&) {
    w.Header().Set("Content-Type", "text/css; charset=utf-8");
    w.Write(bytes);
  });

  auto fullPort = fullServer.Start();
  auto barePort = bareServer.Start();
  if (!fullPort || !barePort) {
    std::fprintf(stderr, "%s\n",
                 (!fullPort ? fullPort.error() : barePort.error()).Message().c_str());
    return 1;
  }
  std::fprintf(stderr, "full %d baseline %d\n", *fullPort, *barePort);
  fullServer.Wait();
}
