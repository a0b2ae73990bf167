// One client connection: reads a request's head and body on its event loop, hands the
// request to the worker pool (the head check first, then the handler once the server's
// gate lets it go), and sends the reply the handler hands back, then serves the next
// request or closes.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <optional>

#include "lib/base/thread_safety.h"
#include "lib/http/detail/reply.h"
#include "lib/http/detail/spool.h"
#include "lib/http/server.h"

namespace http::detail {

class Connection;

// The open connections of one server. Thread-safe: every member is guarded by mu_.
class Connections {
 public:
  using Handle = std::list<std::weak_ptr<Connection>>::iterator;

  Handle Add();
  void Set(Handle at, std::weak_ptr<Connection> connection);
  void Remove(Handle at);
  std::size_t Size();
  // Asks every open connection to close once it is idle.
  void DrainAll();
  // Waits until none is open or `deadline` passes; true when none is open.
  bool WaitEmpty(std::chrono::steady_clock::time_point deadline);

 private:
  base::Mutex mu_;
  std::condition_variable empty_;
  std::list<std::weak_ptr<Connection>> open_ GUARDED_BY(mu_);
};

// What every connection of one server shares. Thread-safe: read-only after start, but for
// the atomics and the registry.
struct ServerContext {
  ServerOptions Options;
  Handler Handle;
  // Declared before the pool, so that connections released by its last tasks still find it.
  Connections Open;
  boost::asio::thread_pool Workers;
  std::atomic<bool> Draining = false;  // connections close after their current request
  std::atomic<bool> Stopping = false;  // the server is going away: nothing waits any more

  ServerContext(ServerOptions options, Handler handler);
};

// Thread-safe as a ReplyChannel (any worker); everything else runs on its loop.
class Connection : public std::enable_shared_from_this<Connection>, public ReplyChannel {
 public:
  Connection(boost::asio::ip::tcp::socket socket, ServerContext& server);
  ~Connection() override;

  // Registers the connection and starts reading, on its loop.
  static void Start(std::shared_ptr<Connection> connection);
  // Closes the connection if it is idle; a busy one closes after its reply.
  void Drain();

  bool Send(Outgoing item) override;
  bool Draining() const override { return server_.Draining; }

 private:
  enum class Phase { kIdle, kHead, kBody, kHandling, kClosed };
  using Parser = boost::beast::http::request_parser<SpoolBody>;

  // On the loop.
  void nextRequest();
  void readMore();
  void onRead(boost::beast::error_code ec, std::size_t n);
  void parse();
  void needMore();
  void onParseError(boost::beast::error_code ec);
  void onHead();
  void startBody(std::uint64_t limit);
  void replyError(int status);
  void enqueue(Outgoing item);
  void writeNext();
  void onWritten(boost::beast::error_code ec);
  void lingerClose();
  void discard();
  void close();
  // Runs `step` of the state machine; whatever it throws closes only this connection.
  template <class F>
  void onLoop(F&& step);

  // On the loop or a worker: true when the server's gate holds the request back, to post
  // serve() to the workers itself when it lets the request go.
  bool heldAtGate();

  // On a worker.
  void admit();
  void serve();
  // Runs `step` on the worker pool; whatever it throws closes only this connection.
  template <class F>
  void onWorker(F&& step);
  // Runs the head check or the handler; false when it threw (the panic is logged).
  template <class F>
  bool runUserCode(F&& code);

  std::chrono::steady_clock::time_point bodyDeadline() const;

  boost::beast::tcp_stream stream_;
  ServerContext& server_;
  Connections::Handle registration_;
  std::string remote_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  Phase phase_ = Phase::kIdle;
  std::chrono::steady_clock::time_point bodyStart_;
  std::uint64_t bodyReceived_ = 0;
  std::optional<Request> request_;
  std::deque<Outgoing> queue_;
  std::optional<Outgoing> current_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::string_body>>
      headWriter_;
  bool writing_ = false;
  std::array<char, 16 * 1024> scratch_;

  // Shared with the worker that writes the reply.
  base::Mutex flowMu_;
  std::condition_variable flowCv_;
  std::size_t unsent_ GUARDED_BY(flowMu_) = 0;  // bytes handed over and not yet sent
  bool broken_ GUARDED_BY(flowMu_) = false;     // the connection is gone
};

}  // namespace http::detail
