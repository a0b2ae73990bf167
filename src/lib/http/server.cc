#include "lib/http/server.h"

#include <sys/resource.h>

#include <boost/asio.hpp>
#include <thread>
#include <vector>

#include "lib/base/thread_safety.h"
#include "lib/http/detail/address.h"
#include "lib/http/detail/connection.h"
#include "lib/log/log.h"

namespace http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// An event loop on its own thread. Whatever escapes a callback is logged and the loop goes
// on: no input may end the process.
struct loop {
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  std::thread thread;

  void Run() {
    thread = std::thread([this] {
      for (;;) {
        try {
          ioc.run();
          return;
        } catch (const std::exception& e) {
          logging::Progressf("http: event loop: {}", e.what());
        } catch (...) {
          logging::Progress("http: event loop: unknown exception");
        }
      }
    });
  }
};

std::size_t connectionCap(const ServerOptions& o) {
  if (o.MaxConnections > 0) return o.MaxConnections;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 1 << 16;
  std::size_t limit = files.rlim_cur;
  // Besides the reserve, a spooled body may need a file of its own per connection.
  return limit > 2 * o.ReservedFiles ? (limit - o.ReservedFiles) / 2 : 1;
}

// The trusted proxies as address blocks; an entry that is none is skipped here and reported
// by Start.
std::vector<detail::Network> trustedProxies(const ServerOptions& o) {
  std::vector<detail::Network> out;
  for (const auto& text : o.TrustedProxies) {
    if (auto n = detail::ParseNetwork(text)) out.push_back(*n);
  }
  return out;
}

int ioThreads(const ServerOptions& o) {
  if (o.IOThreads > 0) return o.IOThreads;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

// Thread-safe: stopMu_ guards the stop sequence; the rest is set up before the threads run.
struct Server::Impl {
  detail::ServerContext context;
  std::vector<std::unique_ptr<loop>> loops;
  loop acceptLoop;
  tcp::acceptor acceptor{acceptLoop.ioc};
  asio::steady_timer acceptRetry{acceptLoop.ioc};
  std::size_t next = 0;  // the loop of the next connection (on the accept loop only)

  base::Mutex stopMu;
  std::condition_variable stoppedCv;
  bool started GUARDED_BY(stopMu) = false;
  bool stopped GUARDED_BY(stopMu) = false;

  Impl(ServerOptions o, Handler h) : context(o, std::move(h), connectionCap(o), trustedProxies(o)) {
    for (int i = 0; i < ioThreads(context.Options); ++i) loops.push_back(std::make_unique<loop>());
  }

  void Accept() {
    loop& target = *loops[next++ % loops.size()];
    acceptor.async_accept(target.ioc, [this](boost::system::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors and the like: wait a little instead of spinning.
        acceptRetry.expires_after(std::chrono::milliseconds(100));
        acceptRetry.async_wait([this](boost::system::error_code waitEc) {
          if (!waitEc) Accept();
        });
        return;
      }
      try {
        admit(std::move(socket));
      } catch (const std::exception& e) {
        // Only this connection is lost; accepting goes on.
        logging::Progressf("http: accepting a connection: {}", e.what());
      }
      Accept();
    });
  }

  void admit(tcp::socket socket) {
    boost::system::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    if (ec) return;
    auto address = detail::Unmapped(peer.address());
    // Behind a trusted proxy every client shares its address: the proxy limits them.
    bool limited = !detail::AnyContains(context.TrustedProxies, address);
    auto registration =
        context.Open.Add(address.to_string(), limited, context.Options.MaxConnectionsPerAddress);
    if (!registration) return refuse(socket);
    // At the cap the connection waiting longest on its client makes room; the new one is
    // refused only when every open one is at work.
    if (context.Open.Size() > context.MaxConnections && !context.Open.EvictOne()) {
      context.Open.Remove(*registration);
      return refuse(socket);
    }
    // Replies leave in more than one write; without this the second one waits for the
    // client's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    detail::Connection::Start(
        std::make_shared<detail::Connection>(std::move(socket), context, *registration));
  }

  // A refused connection gets its 503 at once, without waiting for its request.
  static void refuse(tcp::socket& socket) {
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: 24\r\nRetry-After: 1\r\nConnection: close\r\n\r\n"
        "503 Service Unavailable\n";
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    socket.write_some(asio::buffer(kBusy), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  void CloseAcceptor() {
    asio::post(acceptLoop.ioc, [this] {
      boost::system::error_code ec;
      acceptor.close(ec);
      acceptRetry.cancel();
    });
  }

  // Stops the loops; `joinWorkers` waits for the handlers still running too.
  void Stop(bool joinWorkers) {
    {
      base::MutexLock lock(stopMu);
      if (stopped) return;
      stopped = true;
    }
    context.Stopping = true;
    acceptLoop.ioc.stop();
    for (auto& l : loops) l->ioc.stop();
    if (acceptLoop.thread.joinable()) acceptLoop.thread.join();
    for (auto& l : loops) {
      if (l->thread.joinable()) l->thread.join();
    }
    // Handlers still running see Stopping and stop writing; then the pool ends.
    if (joinWorkers) context.Workers.Join();
    {
      base::MutexLock lock(stopMu);
      started = false;
    }
    stoppedCv.notify_all();
  }
};

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

Server::~Server() {
  Stop();
  // Handlers a Shutdown gave up on post to the loops when they end: wait for them first.
  impl_->context.Workers.Join();
  // The rest goes in member order: the acceptor and its loop first, because an accept
  // still pending there holds a socket of one of the connection loops; then the loops
  // with the connections still queued on them; the context they hold last.
}

base::Result<int> Server::Start() {
  for (const auto& proxy : impl_->context.Options.TrustedProxies) {
    if (auto n = detail::ParseNetwork(proxy); !n)
      return base::Error("trusted proxy: " + n.error().Message());
  }
  const std::string& address = impl_->context.Options.ListenAddress;
  auto fail = [&](const std::string& what) {
    return base::Error("listen tcp " + address + ": " + what);
  };
  auto candidates = detail::ListenEndpoints(address, impl_->acceptLoop.ioc);
  if (!candidates) return fail(candidates.error().Message());
  bool anyHost = address.rfind(':') == 0;

  tcp::acceptor& acceptor = impl_->acceptor;
  std::string lastError = "no address";
  boost::system::error_code ec;
  for (const auto& ep : *candidates) {
    acceptor.open(ep.protocol(), ec);
    if (ec) {
      lastError = "socket: " + ec.message();
      continue;
    }
    if (ep.protocol() == tcp::v6() && anyHost) acceptor.set_option(asio::ip::v6_only(false), ec);
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(ep, ec);
    if (ec) {
      lastError = "bind: " + ec.message();
      acceptor.close();
      // A port in use stays in use on the other family; only a missing family moves on.
      if (ec == asio::error::address_in_use) break;
      continue;
    }
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      lastError = "listen: " + ec.message();
      acceptor.close();
      continue;
    }
    break;
  }
  if (!acceptor.is_open()) return fail(lastError);

  int bound = acceptor.local_endpoint().port();
  {
    base::MutexLock lock(impl_->stopMu);
    impl_->started = true;
  }
  impl_->Accept();
  impl_->acceptLoop.Run();
  for (auto& l : impl_->loops) l->Run();
  return bound;
}

void Server::Wait() {
  base::MutexLock lock(impl_->stopMu);
  while (impl_->started) lock.Wait(impl_->stoppedCv);
}

bool Server::Shutdown(std::chrono::milliseconds grace) {
  auto deadline = std::chrono::steady_clock::now() + grace;
  impl_->CloseAcceptor();
  impl_->context.Draining = true;
  impl_->context.Open.DrainAll();
  bool finished = impl_->context.Open.WaitEmpty(deadline);
  // A handler stuck past the grace (on a database that does not answer) is left running.
  impl_->Stop(finished);
  return finished;
}

void Server::Stop() { impl_->Stop(true); }

base::Error Serve(const std::string& listenAddress, int threads, Handler handler,
                  std::function<void(int port)> onListening) {
  ServerOptions options;
  options.ListenAddress = listenAddress;
  options.Threads = threads;
  Server server(std::move(options), std::move(handler));
  auto port = server.Start();
  if (!port) return port.error();
  if (onListening) onListening(*port);
  server.Wait();
  return {};
}

}  // namespace http
