// The HTTP/1.1 server. A few event loops do socket I/O, check each request's head, and
// serve the requests whose handlers never block (static files, the login page: see
// ServerOptions::OnLoop) themselves; the other handlers run on a worker lane whose queue
// wait is bounded, and their replies are handed back to the connection's loop; the
// acceptor has a loop of its own, so neither a slow handler nor a stalled database delays
// accepting, static files or the login page. Every deadline is enforced on the loops:
// first byte, header, body (it grows with the body's size at a minimum rate), idle (it
// shrinks as the server fills) and write. At the connection cap the connection that has
// waited longest on its client is closed to admit a new one.
//
// A request's head is checked before its body is read (ServerOptions::CheckHead): a
// request refused there gets its reply without its body being read (at most a little of
// it is read and dropped before the close). Once its body is in, a request may still wait
// for its turn (ServerOptions::HandlerGate) on no thread at all, before it takes a worker.
// Malformed framing, heads over the limit and oversized bodies are answered by the server
// itself (400, 431, 413, 414, 501, 507); a handler that throws ends only its connection
// (logged as "http: panic serving <addr>: <text>").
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
#include <vector>

#include "lib/base/error.h"
#include "lib/http/http.h"

namespace http {

struct ServerOptions {
  // ":3000" (every local address), "127.0.0.1:0" (a free port), "[::1]:8080", ...
  std::string ListenAddress = ":3000";
  // Worker threads that run the handlers that may block.
  int Threads = 8;
  // Longest a request waits in the workers' queue; past it, it is answered 503 with
  // Retry-After.
  std::chrono::milliseconds QueueTimeout = std::chrono::seconds(10);
  // Requests for which this says true are served on their connection's event loop,
  // without a hand-off: their handlers must never block (no database, no waiting).
  std::function<bool(Request&)> OnLoop;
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
  // Time a new connection may take to send its first byte.
  std::chrono::milliseconds FirstByteTimeout = std::chrono::seconds(10);
  // Time allowed to receive one whole request header once its first byte is in.
  std::chrono::milliseconds ReadHeaderTimeout = std::chrono::seconds(10);
  // Time a body may take beyond what its size earns at MinBodyRate: a body of n bytes
  // must be in within ReadTimeout + n / MinBodyRate of its start.
  std::chrono::milliseconds ReadTimeout = std::chrono::seconds(30);
  std::uint64_t MinBodyRate = 16 * 1024;  // bytes per second
  // Time allowed to send one piece of a reply.
  std::chrono::milliseconds WriteTimeout = std::chrono::seconds(60);
  // Time a keep-alive connection may wait for its next request while the server is at
  // most half full; past that it shrinks, down to MinIdleTimeout at the cap.
  std::chrono::milliseconds IdleTimeout = std::chrono::seconds(120);
  std::chrono::milliseconds MinIdleTimeout = std::chrono::seconds(1);
  // Bodies up to this size stay in memory; larger ones are spooled to a temporary file.
  std::size_t BodyMemoryLimit = 1 << 20;
  // Where spooled bodies go ("" = the system's temporary directory).
  std::string TempDir;
  // Open connections at most. One more closes the connection that has waited longest on
  // its client to take its place; only when every one is at work is it answered 503 and
  // closed at once. 0: half the open file limit less ReservedFiles.
  std::size_t MaxConnections = 0;
  std::size_t ReservedFiles = 64;
  // Connections one client address may hold at once; one more is answered 503 and closed
  // (0: no limit). Connections from a trusted proxy are not limited.
  std::size_t MaxConnectionsPerAddress = 0;
  // The proxies ("10.0.0.7", "192.168.1.0/24", "::1") whose X-Forwarded-For names the
  // client (Request::RemoteAddr) and whose X-Forwarded-Proto says whether the request came
  // over TLS. From any other peer both fields are ignored.
  std::vector<std::string> TrustedProxies;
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
  // ("listen tcp :3000: bind: Address already in use", "trusted proxy: not an IP
  // address: \"x\"").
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
