// Whole raw requests (heads and bodies, several pipelined) sent over loopback to a server
// running in this process. Whatever arrives, every reply the server sends is well-formed
// HTTP/1.1, and after each input a fresh connection is still served: no input may end,
// wedge or corrupt the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/http/router.h"
#include "lib/http/server.h"

namespace {

int port = 0;
// Serving lasts as long as the fuzzing process.
http::Server* server = nullptr;

int dial() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{8, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Interrupted, a loopback connect still completes at once.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINTR) {
    std::abort();
  }
  return fd;
}

// Sends `bytes`, ends the sending side and reads until the server closes; false when it
// did not close in time.
bool exchange(std::string_view bytes, std::string& reply) {
  int fd = dial();
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;  // libFuzzer's timer signal
    if (n <= 0) break;                      // the server may close before taking everything
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  char buf[65536];
  bool closed = false;
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed = n == 0 || errno == ECONNRESET;
      break;
    }
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return closed;
}

http::Router routes() {
  http::Router router;
  router.Handle("/form", {}, [](http::ResponseWriter& w, http::Request& r) {
    (void)r.ParseForm();
    w.Write(r.FormValue("a"));
  });
  router.Handle("/upload", {"POST"}, [](http::ResponseWriter& w, http::Request& r) {
    auto file = r.FormFile("f");
    w.Write(file ? std::to_string(file->Size) : file.error().Message());
  });
  router.Handle("/echo/{id}", {}, [](http::ResponseWriter& w, http::Request& r) {
    w.Header().Set("X-Id", std::string(r.PathValue("id")));
    auto body = r.RequestBody().ReadAll();
    w.Write(body ? *body : body.error().Message());
  });
  router.CheckHeads([](http::ResponseWriter& w, http::Request& r) -> std::optional<std::uint64_t> {
    if (r.Header().Get("X-Key") != "ok") {
      http::Redirect(w, r, "/login", 307);
      return std::nullopt;
    }
    return 4096;
  });
  router.Handle("/guarded", {}, [](http::ResponseWriter& w, http::Request& r) {
    w.Write(std::to_string(r.RequestBody().Size()));
  });
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  http::Router router = routes();
  http::ServerOptions options;
  options.ListenAddress = "127.0.0.1:0";
  options.Threads = 2;
  options.IOThreads = 1;
  options.MaxHeaderBytes = 16 * 1024;
  options.MaxTargetBytes = 4096;
  options.ReadHeaderTimeout = std::chrono::milliseconds(500);
  options.ReadTimeout = std::chrono::milliseconds(500);
  options.IdleTimeout = std::chrono::milliseconds(500);
  options.WriteTimeout = std::chrono::seconds(2);
  options.BodyMemoryLimit = 1024;
  options.CheckHead = [router](http::ResponseWriter& w, http::Request& r) {
    return router.Admit(w, r, 1 << 16);
  };
  server = new http::Server(options, router);
  auto bound = server->Start();
  if (!bound) std::abort();
  port = *bound;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reply;
  if (!exchange(std::string_view(reinterpret_cast<const char*>(data), size), reply)) std::abort();
  // Every reply begins with a status line; a body cut off is allowed, garbage is not.
  if (!reply.empty() && !reply.starts_with("HTTP/1.1 ") && !reply.starts_with("HTTP/1.0 ")) {
    std::abort();
  }
  std::string alive;
  bool closed = exchange("GET /form?a=1 HTTP/1.1\r\nConnection: close\r\n\r\n", alive);
  if (!closed || !alive.starts_with("HTTP/1.1 200 OK\r\n") || !alive.ends_with("\r\n\r\n1")) {
    std::fprintf(stderr, "not served after the input (%s): %s\n",
                 closed ? "closed" : std::strerror(errno), alive.c_str());
    std::abort();
  }
  return 0;
}
