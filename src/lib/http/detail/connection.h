// One client connection: reads a request's head and body on its event loop, checks the
// head there, and serves the request there too when it never blocks (static files, the
// login page); otherwise hands it to the worker lane once the server's gate lets it go,
// and sends the reply the handler hands back, then serves the next request or closes.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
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
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/base/thread_safety.h"
#include "lib/http/detail/address.h"
#include "lib/http/detail/lane.h"
#include "lib/http/detail/reply.h"
#include "lib/http/detail/spool.h"
#include "lib/http/server.h"

namespace http::detail {

class Connection;

// The open connections of one server, with those waiting on their client (for a first
// byte, the next request, or the rest of a head or body) in the order they began to
// wait: at the cap the one waiting longest makes room for a newcomer, so that only
// connections doing work count against each other. Thread-safe: every member is guarded
// by mu_.
class Connections {
  struct Entry;

 public:
  using Handle = std::list<Entry>::iterator;

  // Registers a connection from `address` (its host, without the port); `limited` counts
  // it against the per-address limit. Refused (nullopt) when the address holds `perAddress`
  // connections already.
  std::optional<Handle> Add(std::string address, bool limited, std::size_t perAddress);
  void Set(Handle at, std::weak_ptr<Connection> connection);
  void Remove(Handle at);
  // Marks the connection as waiting on its client (true, at the back of the queue) or at
  // work (false).
  void SetWaiting(Handle at, bool waiting);
  // Stops counting a connection that is closing (against the cap and its address).
  void Release(Handle at);
  // Connections open, less those closing or asked to make room.
  std::size_t Size();
  // Asks the connection waiting longest to close, and stops counting it; false when none
  // waits.
  bool EvictOne();
  // Asks every open connection to close once it is idle.
  void DrainAll();
  // Waits until none is open or `deadline` passes; true when none is open.
  bool WaitEmpty(std::chrono::steady_clock::time_point deadline);

 private:
  struct Entry {
    std::weak_ptr<Connection> connection;
    std::string address;
    bool limited = false;   // counted against its address
    bool released = false;  // no longer counted against the cap
    std::optional<std::list<Handle>::iterator> waiting;
  };

  void release(Handle at) REQUIRES(mu_);

  base::Mutex mu_;
  std::condition_variable empty_;
  std::list<Entry> open_ GUARDED_BY(mu_);
  std::list<Handle> waiting_ GUARDED_BY(mu_);  // oldest first
  std::size_t released_ GUARDED_BY(mu_) = 0;
  std::unordered_map<std::string, std::size_t> perAddress_ GUARDED_BY(mu_);
};

// What every connection of one server shares. Thread-safe: read-only after start, but for
// the atomics and the registry.
struct ServerContext {
  ServerOptions Options;
  Handler Handle;
  std::size_t MaxConnections;
  std::vector<Network> TrustedProxies;
  // Declared before the lane, so that connections released by its last tasks still find it.
  Connections Open;
  WorkerLane Workers;
  std::atomic<bool> Draining = false;  // connections close after their current request
  std::atomic<bool> Stopping = false;  // the server is going away: nothing waits any more

  ServerContext(ServerOptions options, Handler handler, std::size_t maxConnections,
                std::vector<Network> trustedProxies);
  // The time an idle connection may wait for its next request: the whole IdleTimeout while
  // the server is at most half full, then less and less, down to MinIdleTimeout at the cap.
  std::chrono::milliseconds IdleTimeout();
};

// Thread-safe as a ReplyChannel (any worker); everything else runs on its loop.
class Connection : public std::enable_shared_from_this<Connection>, public ReplyChannel {
 public:
  // `registration` is the connection's place in server.Open, taken by Open.Add.
  Connection(boost::asio::ip::tcp::socket socket, ServerContext& server,
             Connections::Handle registration);
  ~Connection() override;

  // Starts reading, on its loop.
  static void Start(std::shared_ptr<Connection> connection);
  // Closes the connection if it is idle; a busy one closes after its reply.
  void Drain();
  // Closes the connection if it is waiting on its client; a busy one closes after its reply.
  void Evict();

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
  void admit();
  void startBody(std::uint64_t limit);
  void dispatch();
  void replyError(int status);
  void replyBusy();
  void enqueue(Outgoing item);
  void writeNext();
  void onWritten(boost::beast::error_code ec);
  void lingerClose();
  void discard();
  void close();
  void setPhase(Phase phase);
  // Runs `step` of the state machine; whatever it throws closes only this connection.
  template <class F>
  void onLoop(F&& step);

  // On the loop: true when the server's gate holds the request back, to hand it to the
  // workers itself when it lets the request go.
  bool heldAtGate();
  // From any thread: queues the request for the worker lane, to be answered 503 by the
  // loop if no worker takes it within the lane's wait.
  void toWorkers();

  // The request's client and whether it came over TLS, believing X-Forwarded-For and
  // X-Forwarded-Proto from a trusted proxy only.
  void identifyClient();

  // On the loop or a worker.
  void serve();
  // Runs the head check or the handler; false when it threw (the panic is logged).
  template <class F>
  bool runUserCode(F&& code);

  std::chrono::steady_clock::time_point bodyDeadline() const;

  boost::beast::tcp_stream stream_;
  ServerContext& server_;
  Connections::Handle registration_;
  std::string remote_;
  bool fromProxy_ = false;      // the peer is a trusted proxy
  bool secure_ = false;         // the current request came over TLS
  bool evicted_ = false;        // asked to make room: closes instead of waiting again
  bool waiting_ = false;        // as registered with server_.Open
  std::size_t served_ = 0;      // requests read so far
  std::uint64_t lingered_ = 0;  // bytes read and dropped after the last reply
  boost::asio::steady_timer queueTimer_;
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
