// The HTTP/1.1 server: keep-alive connections on a fixed pool of worker threads, each
// running its own event loop. Socket I/O is asynchronous with header, body, idle and write
// deadlines, so slow or idle clients never hold a worker; a handler runs on its
// connection's worker once the whole request has arrived. Headers over the limit get 431,
// a malformed request 400; a handler that throws ends only its connection (logged as
// "http: panic serving <addr>: <text>").
//
//   base::Error err = http::Serve(":3000", 8, handler, [](int port) { ... });
//   // returns only when the address cannot be used
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/http/http.h"

namespace http {

struct ServerOptions {
  // ":3000" (every local address), "127.0.0.1:0" (a free port), "[::1]:8080", ...
  std::string ListenAddress = ":3000";
  int Threads = 8;
  // Limit on the request line and header fields together (431 beyond).
  std::size_t MaxHeaderBytes = 1 << 20;
  // Time allowed to receive one whole request header once its first byte is in.
  std::chrono::milliseconds ReadHeaderTimeout = std::chrono::seconds(10);
  // Time allowed between body chunks (a stalled upload is dropped).
  std::chrono::milliseconds ReadTimeout = std::chrono::seconds(60);
  // Time allowed to send one reply.
  std::chrono::milliseconds WriteTimeout = std::chrono::seconds(60);
  // Time a keep-alive connection may wait for its next request.
  std::chrono::milliseconds IdleTimeout = std::chrono::seconds(120);
  // Bodies up to this size stay in memory; larger ones are spooled to a temporary file.
  std::size_t BodyMemoryLimit = 1 << 20;
};

// A running server; tests start and stop it, the program calls Serve.
class Server {
 public:
  Server(ServerOptions options, Handler handler);
  // Stops serving and joins the workers.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts the workers; returns the bound port, or the error
  // ("listen tcp :3000: bind: Address already in use").
  [[nodiscard]] base::Result<int> Start();
  // Blocks until Stop is called from another thread (the program never calls it).
  void Wait();
  // Stops accepting, closes every connection and joins the workers.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Serves `handler` on `listenAddress` with `threads` workers until the process ends;
// `onListening` gets the bound port. Returns only with the error of a failed listen.
[[nodiscard]] base::Error Serve(const std::string& listenAddress, int threads, Handler handler,
                                std::function<void(int port)> onListening = {});

}  // namespace http
