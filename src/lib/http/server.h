// The HTTP/1.1 server. A few event loops do socket I/O only; handlers run on a separate
// worker pool and their replies are handed back to the connection's loop; the acceptor
// has a loop of its own, so neither a slow handler nor a stalled database delays
// accepting or static files. Every deadline is enforced on the loops: header, body (it
// grows with the body's size at a minimum rate), idle and write.
//
// A request's head is checked before its body is read (ServerOptions::CheckHead): a
// request refused there gets its reply without its body ever being read, and its
// connection closes. Once its body is in, a request may still wait for its turn
// (ServerOptions::HandlerGate) on no thread at all, before it takes a worker. Malformed framing, heads over the limit and oversized bodies are
// answered by the server itself (400, 431, 413, 414, 501, 507); a handler that throws ends
// only its connection (logged as "http: panic serving <addr>: <text>").
//
//   http::Server server(options, handler);
//   auto port = server.Start();          // or the listen error
//   server.Shutdown(10s);                // finish what is in flight, then stop
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/error.h"
#include "lib/http/http.h"

namespace http {

struct ServerOptions {
  // ":3000" (every local address), "127.0.0.1:0" (a free port), "[::1]:8080", ...
  std::string ListenAddress = ":3000";
  // Worker threads that run handlers.
  int Threads = 8;
  // Event loops doing socket I/O (0: chosen from the number of cores).
  int IOThreads = 0;
  // Limit on the request line and header fields together, and on a chunked body's size
  // lines and trailer fields (431 beyond).
  std::size_t MaxHeaderBytes = 1 << 20;
  // Limits on the request target (414 beyond) and the method (501 beyond).
  std::size_t MaxTargetBytes = 32 * 1024;
  std::size_t MaxMethodBytes = 32;
  // Decides from the head whether, and with how large a body, a request goes on; when
  // unset every request may bring MaxBodyBytes.
  HeadCheck CheckHead;
  std::uint64_t MaxBodyBytes = 256ull << 20;
  // Lets each request that passed its head check run when it may; when unset every one
  // runs at once.
  Gate HandlerGate;
  // Time allowed to receive one whole request header once its first byte is in.
  std::chrono::milliseconds ReadHeaderTimeout = std::chrono::seconds(10);
  // Time a body may take beyond what its size earns at MinBodyRate: a body of n bytes
  // must be in within ReadTimeout + n / MinBodyRate of its start.
  std::chrono::milliseconds ReadTimeout = std::chrono::seconds(30);
  std::uint64_t MinBodyRate = 16 * 1024;  // bytes per second
  // Time allowed to send one piece of a reply.
  std::chrono::milliseconds WriteTimeout = std::chrono::seconds(60);
  // Time a keep-alive connection may wait for its next request.
  std::chrono::milliseconds IdleTimeout = std::chrono::seconds(120);
  // Bodies up to this size stay in memory; larger ones are spooled to a temporary file.
  std::size_t BodyMemoryLimit = 1 << 20;
  // Where spooled bodies go ("" = the system's temporary directory).
  std::string TempDir;
  // Open connections at most; one more is answered 503 and closed at once. 0: the open
  // file limit less ReservedFiles.
  std::size_t MaxConnections = 0;
  std::size_t ReservedFiles = 64;
};

// A running server. Thread-safe: Start once, then Wait, Shutdown and Stop from any thread.
class Server {
 public:
  Server(ServerOptions options, Handler handler);
  // Stops serving and joins every thread.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts the threads; returns the bound port, or the error
  // ("listen tcp :3000: bind: Address already in use").
  [[nodiscard]] base::Result<int> Start();
  // Blocks until the server has stopped (Stop or Shutdown from another thread).
  void Wait();
  // Stops accepting, lets the requests in flight finish (their connections close after
  // the reply) for up to `grace`, then stops. False when requests were still running: their
  // handlers are left to the process's end.
  bool Shutdown(std::chrono::milliseconds grace);
  // Stops accepting, closes every connection and joins the threads.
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
