#include "lib/http/detail/connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <stdexcept>

#include "lib/base/stack_trace.h"
#include "lib/http/detail/address.h"
#include "lib/http/detail/util.h"
#include "lib/log/log.h"

namespace http::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Streamed bytes a handler may have waiting for a slow client before it is held back.
constexpr std::size_t kMaxUnsent = 1 << 20;
// Reads of a head are small, reads of a body large.
constexpr std::size_t kHeadReadSize = 8 * 1024;
constexpr std::size_t kBodyReadSize = 64 * 1024;
// What a client may still send after its last reply before the close: enough for the rest
// of a form, not the whole of a refused upload.
constexpr std::uint64_t kMaxLingerBytes = 1 << 20;
constexpr auto kLingerTime = std::chrono::seconds(2);

// Compares categories, so an error from Beast's HTTP parser counts as a bad request unless it only
// means that input ended or more is needed. Socket errors have other categories.
bool isParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
         ec != bhttp::error::need_more;
}

// The status that refuses a request for its framing (RFC 9112 section 6) or its size, from
// its head alone; 0 when it may go on.
int framingError(const bhttp::request_parser<SpoolBody>& parser, const ServerOptions& options) {
  const auto& req = parser.get();
  if (req.method_string().size() > options.MaxMethodBytes) return 501;
  if (req.target().size() > options.MaxTargetBytes) return 414;
  std::vector<std::string_view> codings;
  bool sawEncoding = false;
  for (const auto& field : req) {
    if (field.name() != bhttp::field::transfer_encoding) continue;
    sawEncoding = true;
    std::string_view list = field.value();
    // Splits the list at its commas and skips empty items: "gzip, chunked" gives "gzip" and then
    // "chunked", while ", chunked" gives one coding. Repeated fields add to the same list.
    for (;;) {
      std::size_t comma = list.find(',');
      std::string_view item = TrimSpace(list.substr(0, comma));
      if (!item.empty()) {
        if (!IsToken(item)) return 400;
        codings.push_back(item);
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  if (!sawEncoding) return 0;
  // A body framed two ways is the classic way to smuggle a request behind a proxy.
  if (req.count(bhttp::field::content_length) || req.version() < 11 || codings.empty()) return 400;
  // Only a lone "chunked" passes; "gzip, chunked" leaves two codings and gets 501, as does "gzip"
  // alone.
  if (codings.size() != 1 || !EqualFold(codings.front(), "chunked")) return 501;
  return 0;
}

}  // namespace

// ---- Connections

std::optional<Connections::Handle> Connections::Add(std::string address, bool limited,
                                                    std::size_t perAddress) {
  base::MutexLock lock(mu_);
  if (limited) {
    std::size_t& held = perAddress_[address];
    if (perAddress > 0 && held >= perAddress) {
      if (held == 0) perAddress_.erase(address);
      return std::nullopt;
    }
    ++held;
  }
  return open_.insert(open_.end(), Entry{.address = std::move(address), .limited = limited});
}

void Connections::Set(Handle at, std::weak_ptr<Connection> connection) {
  base::MutexLock lock(mu_);
  at->connection = std::move(connection);
}

void Connections::Remove(Handle at) {
  base::MutexLock lock(mu_);
  release(at);
  --released_;
  open_.erase(at);
  if (open_.empty()) empty_.notify_all();
}

void Connections::Release(Handle at) {
  base::MutexLock lock(mu_);
  release(at);
}

void Connections::release(Handle at) {
  if (at->waiting) {
    waiting_.erase(*at->waiting);
    at->waiting.reset();
  }
  if (!at->released) {
    at->released = true;
    ++released_;
  }
  if (at->limited) {
    at->limited = false;
    auto held = perAddress_.find(at->address);
    if (--held->second == 0) perAddress_.erase(held);
  }
}

void Connections::SetWaiting(Handle at, bool waiting) {
  base::MutexLock lock(mu_);
  if (at->waiting) {
    waiting_.erase(*at->waiting);
    at->waiting.reset();
  }
  if (waiting && !at->released) at->waiting = waiting_.insert(waiting_.end(), at);
}

std::size_t Connections::Size() {
  base::MutexLock lock(mu_);
  return open_.size() - released_;
}

bool Connections::EvictOne() {
  std::shared_ptr<Connection> oldest;
  {
    base::MutexLock lock(mu_);
    while (!oldest && !waiting_.empty()) {
      Handle at = waiting_.front();
      release(at);
      oldest = at->connection.lock();
    }
  }
  if (!oldest) return false;
  oldest->Evict();
  return true;
}

void Connections::DrainAll() {
  std::vector<std::shared_ptr<Connection>> live;
  {
    base::MutexLock lock(mu_);
    for (auto& entry : open_) {
      if (auto c = entry.connection.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) c->Drain();
}

bool Connections::WaitEmpty(std::chrono::steady_clock::time_point deadline) {
  base::MutexLock lock(mu_);
  while (!open_.empty()) {
    // On a timeout the list is checked once more, since the last connection may have left just as
    // the deadline passed.
    if (!lock.WaitUntil(empty_, deadline)) return open_.empty();
  }
  return true;
}

ServerContext::ServerContext(ServerOptions options, Handler handler, std::size_t maxConnections,
                             std::vector<Network> trustedProxies)
    : Options(std::move(options)),
      Handle(std::move(handler)),
      MaxConnections(maxConnections),
      TrustedProxies(std::move(trustedProxies)),
      Workers(static_cast<std::size_t>(std::max(1, Options.Threads))) {}

std::chrono::milliseconds ServerContext::IdleTimeout() {
  auto longest = Options.IdleTimeout, shortest = std::min(Options.MinIdleTimeout, longest);
  double free = 1.0 - static_cast<double>(Open.Size()) / static_cast<double>(MaxConnections);
  if (free >= 0.5) return longest;
  if (free <= 0) return shortest;
  return shortest +
         std::chrono::duration_cast<std::chrono::milliseconds>((longest - shortest) * (2 * free));
}

// ---- Connection

Connection::Connection(tcp::socket socket, ServerContext& server, Connections::Handle registration)
    : stream_(std::move(socket)),
      server_(server),
      registration_(registration),
      queueTimer_(stream_.get_executor()) {
  beast::error_code ec;
  auto ep = stream_.socket().remote_endpoint(ec);
  remote_ = ec ? "" : EndpointText(ep);
  if (!ec) fromProxy_ = AnyContains(server_.TrustedProxies, ep.address());
}

Connection::~Connection() { server_.Open.Remove(registration_); }

void Connection::Start(std::shared_ptr<Connection> connection) {
  connection->server_.Open.Set(connection->registration_, connection);
  // Taken before the call because the lambda moves the pointer away, and the order in which
  // arguments are evaluated is not fixed.
  auto executor = connection->stream_.get_executor();
  asio::dispatch(executor,
                 [self = std::move(connection)] { self->onLoop([&] { self->nextRequest(); }); });
}

void Connection::Drain() {
  // Posted because phase_ belongs to the loop. A busy connection is left alone here; onWritten
  // looks at Draining once its reply is out.
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    self->onLoop([&] {
      if (self->phase_ == Phase::kIdle) self->close();
    });
  });
}

void Connection::Evict() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    self->onLoop([&] {
      self->evicted_ = true;
      if (self->phase_ == Phase::kIdle || self->phase_ == Phase::kHead ||
          self->phase_ == Phase::kBody) {
        self->close();
      }
    });
  });
}

// Waiting on the client is registered, so that at the cap the connection waiting longest
// can be found; only a change is, so that a request costs two registrations.
void Connection::setPhase(Phase phase) {
  phase_ = phase;
  bool waiting = phase == Phase::kIdle || phase == Phase::kHead || phase == Phase::kBody;
  if (waiting == waiting_) return;
  waiting_ = waiting;
  server_.Open.SetWaiting(registration_, waiting);
}

template <class F>
void Connection::onLoop(F&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    logging::Progressf("http: connection {}: {}", remote_, e.what());
    close();
  } catch (...) {
    logging::Progressf("http: connection {}: unknown exception", remote_);
    close();
  }
}

template <class F>
bool Connection::runUserCode(F&& code) {
  // AbortConnection brings its own trace; for other exceptions the trace is taken here, after the
  // throwing frames have unwound.
  try {
    code();
    return true;
  } catch (const AbortConnection& e) {
    logging::Progressf("http: panic serving {}: {}\n{}", remote_, e.what(),
                       logging::Verbatim{e.Trace()});
  } catch (const std::exception& e) {
    logging::Progressf("http: panic serving {}: {}\n{}", remote_, e.what(),
                       logging::Verbatim{base::StackTrace()});
  } catch (...) {
    logging::Progressf("http: panic serving {}: unknown exception\n{}", remote_,
                       logging::Verbatim{base::StackTrace()});
  }
  return false;
}

void Connection::nextRequest() {
  if (phase_ == Phase::kClosed) return;
  if ((server_.Draining || evicted_) && buffer_.size() == 0) return close();
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
      server_.Options.MaxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
  // The body's limit is decided once the head has been checked.
  parser_->body_limit(boost::none);
  parser_->get().body().Configure(server_.Options.TempDir, server_.Options.BodyMemoryLimit);
  bodyReceived_ = 0;
  // An idle connection keeps no large buffer: a thousand of them cost little memory.
  if (buffer_.size() == 0 && buffer_.capacity() > kHeadReadSize) buffer_.shrink_to_fit();
  if (buffer_.size() > 0) {
    setPhase(Phase::kHead);
    stream_.expires_after(server_.Options.ReadHeaderTimeout);
    return parse();
  }
  // Between requests the connection may sit idle for longer than a header may take, the
  // less so the fuller the server; a new connection must begin its first one soon.
  setPhase(Phase::kIdle);
  auto idle = server_.IdleTimeout();
  stream_.expires_after(served_ == 0 ? std::min(idle, server_.Options.FirstByteTimeout) : idle);
  readMore();
}

void Connection::readMore() {
  // Worked out again before each read, so that the bytes received so far push the deadline back.
  if (phase_ == Phase::kBody) stream_.expires_at(bodyDeadline());
  stream_.async_read_some(buffer_.prepare(phase_ == Phase::kBody ? kBodyReadSize : kHeadReadSize),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->onLoop([&] { self->onRead(ec, n); });
                          });
}

void Connection::onRead(beast::error_code ec, std::size_t n) {
  if (ec) return close();
  buffer_.commit(n);
  if (phase_ == Phase::kIdle) {
    setPhase(Phase::kHead);
    stream_.expires_after(server_.Options.ReadHeaderTimeout);
  }
  if (phase_ == Phase::kBody) bodyReceived_ += n;
  parse();
}

// Feeds the buffered bytes to the parser; reads more while it needs them.
void Connection::parse() {
  for (;;) {
    beast::error_code ec = bhttp::error::need_more;
    std::size_t used = 0;
    if (buffer_.size() > 0) {
      try {
        used = parser_->put(buffer_.data(), ec);
      } catch (const std::length_error&) {
        // Beast keeps a header or trailer field in at most 64 KiB.
        return replyError(431);
      }
      buffer_.consume(used);
    }
    if (ec == bhttp::error::need_more) return needMore();
    if (ec) return onParseError(ec);
    if (phase_ == Phase::kHead && parser_->is_header_done()) return onHead();
    if (phase_ == Phase::kBody && parser_->is_done()) {
      setPhase(Phase::kHandling);
      stream_.expires_never();
      return dispatch();
    }
    if (used == 0) return needMore();
  }
}

// Beast bounds the head it holds, but neither a chunk's size line nor the trailer section:
// in a body, what waits unparsed is held to the head's limit too.
void Connection::needMore() {
  if (phase_ == Phase::kBody && buffer_.size() > server_.Options.MaxHeaderBytes) {
    return replyError(431);
  }
  readMore();
}

void Connection::onParseError(beast::error_code ec) {
  if (ec == bhttp::error::header_limit) return replyError(431);
  if (ec == bhttp::error::body_limit) return replyError(413);
  // The errno kept by the body tells a full disk, answered 507, from other storage failures,
  // answered 500.
  if (ec == beast::errc::make_error_code(beast::errc::io_error)) {
    return replyError(IsOutOfSpace(parser_->get().body().Errno()) ? 507 : 500);
  }
  if (isParseError(ec)) return replyError(400);
  close();
}

void Connection::onHead() {
  ++served_;
  if (int status = framingError(*parser_, server_.Options)) return replyError(status);
  setPhase(Phase::kHandling);
  // Nothing is read or written while the request is being decided on and served.
  stream_.expires_never();
  admit();
}

// The head check runs here on the loop: it only looks at the head (a token's signature,
// the path), and a refused request is answered without a hand-off.
void Connection::admit() {
  const auto& msg = parser_->get();
  auto made = Request::Make(std::string(msg.method_string()), std::string(msg.target()));
  if (!made) return replyError(400);
  request_.emplace(std::move(*made));
  request_->SetProto(msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1");
  for (const auto& field : msg) request_->Header().Add(field.name_string(), field.value());
  identifyClient();

  std::optional<std::uint64_t> limit = server_.Options.MaxBodyBytes;
  if (server_.Options.CheckHead) {
    // A refused request is answered without its body being read; unless it had none, its
    // connection cannot serve on.
    Reply w(*this, msg.version(), msg.method() == bhttp::verb::head,
            msg.keep_alive() && parser_->is_done(), secure_);
    if (!runUserCode([&] { limit = server_.Options.CheckHead(w, *request_); })) {
      request_.reset();
      return close();
    }
    if (!limit) {
      request_.reset();
      parser_.reset();
      return w.Finish();
    }
  }
  if (parser_->is_done()) return dispatch();
  startBody(*limit);
}

void Connection::identifyClient() {
  secure_ = false;
  request_->SetRemoteAddr(remote_);
  if (!fromProxy_) return;
  // The client is the nearest hop that is not a trusted proxy: hops further left were
  // written by whoever sent the request and prove nothing.
  std::vector<std::string_view> hops;
  for (const auto& field : request_->Header().Fields()) {
    if (!EqualFold(field.first, "X-Forwarded-For")) continue;
    std::string_view list = field.second;
    for (;;) {
      std::size_t comma = list.find(',');
      hops.push_back(TrimSpace(list.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(std::string(*hop), ec);
    if (ec) break;
    // In the connection's own form, so that whoever splits off the port finds the host;
    // the client's port is not forwarded.
    request_->SetRemoteAddr(EndpointText(tcp::endpoint(address, 0)));
    if (!AnyContains(server_.TrustedProxies, address)) break;
  }
  // The proxy in front sets the scheme it was reached by; the last value is its own.
  std::string_view proto;
  for (const auto& field : request_->Header().Fields()) {
    if (EqualFold(field.first, "X-Forwarded-Proto")) proto = field.second;
  }
  if (auto comma = proto.rfind(','); comma != std::string_view::npos) {
    proto.remove_prefix(comma + 1);
  }
  secure_ = EqualFold(TrimSpace(proto), "https");
  request_->SetTLS(secure_);
}

void Connection::startBody(std::uint64_t limit) {
  if (auto length = parser_->content_length(); length && *length > limit) {
    request_.reset();
    return replyError(413);
  }
  parser_->body_limit(limit);
  setPhase(Phase::kBody);
  bodyStart_ = std::chrono::steady_clock::now();
  if (!bhttp::token_list(parser_->get()[bhttp::field::expect]).exists("100-continue")) {
    return parse();
  }
  Outgoing cont;
  cont.What = Outgoing::Kind::kHead;
  cont.Message.version(11);
  cont.Message.result(bhttp::status::continue_);
  enqueue(std::move(cont));
}

void Connection::dispatch() {
  if (server_.Options.OnLoop && server_.Options.OnLoop(*request_)) return serve();
  if (!heldAtGate()) toWorkers();
}

bool Connection::heldAtGate() {
  if (!server_.Options.HandlerGate) return false;
  return !server_.Options.HandlerGate(*request_,
                                      [self = shared_from_this()] { self->toWorkers(); });
}

void Connection::toWorkers() {
  auto ticket = server_.Workers.Submit([self = shared_from_this()] {
    try {
      self->serve();
    } catch (const std::exception& e) {
      logging::Progressf("http: connection {}: {}", self->remote_, e.what());
      asio::post(self->stream_.get_executor(), [self] { self->close(); });
    } catch (...) {
      logging::Progressf("http: connection {}: unknown exception", self->remote_);
      asio::post(self->stream_.get_executor(), [self] { self->close(); });
    }
  });
  // The timer holds the connection weakly: one that ends meanwhile is not kept for it.
  asio::dispatch(stream_.get_executor(), [weak = weak_from_this(), ticket] {
    auto self = weak.lock();
    if (!self) return;
    self->queueTimer_.expires_after(self->server_.Options.QueueTimeout);
    self->queueTimer_.async_wait([weak, ticket](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || !WorkerLane::Withdraw(*ticket)) return;
      self->onLoop([&] { self->replyBusy(); });
    });
  });
}

void Connection::serve() {
  const auto& msg = parser_->get();
  unsigned version = msg.version();
  bool head = msg.method() == bhttp::verb::head;
  bool keepAlive = msg.keep_alive();
  request_->SetBody(parser_->get().body().TakeBody());
  parser_.reset();
  Reply w(*this, version, head, keepAlive, secure_);
  bool answered = runUserCode([&] { server_.Handle(w, *request_); });
  // The request ends here: its cleanups (temporary upload files) run before the reply ends.
  request_.reset();
  if (answered) return w.Finish();
  if (!w.Cut()) {
    asio::post(stream_.get_executor(),
               [self = shared_from_this()] { self->onLoop([&] { self->close(); }); });
  }
}

bool Connection::Send(Outgoing item) {
  std::size_t size = item.Size();
  // A handler on the loop cannot wait for the loop to send: its reply is queued whole.
  auto& loop =
      static_cast<asio::io_context&>(asio::query(stream_.get_executor(), asio::execution::context));
  if (loop.get_executor().running_in_this_thread()) {
    if (phase_ == Phase::kClosed || server_.Stopping) return false;
    {
      base::MutexLock lock(flowMu_);
      unsent_ += size;
    }
    enqueue(std::move(item));
    return true;
  }
  {
    base::MutexLock lock(flowMu_);
    while (unsent_ > kMaxUnsent && !broken_ && !server_.Stopping) {
      (void)lock.WaitUntil(flowCv_,
                           std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    }
    if (broken_ || server_.Stopping) return false;
    unsent_ += size;
  }
  asio::post(stream_.get_executor(), [self = shared_from_this(), item = std::move(item)]() mutable {
    self->onLoop([&] { self->enqueue(std::move(item)); });
  });
  return true;
}

void Connection::replyError(int status) {
  parser_.reset();
  request_.reset();
  setPhase(Phase::kHandling);
  enqueue(ServerReply(status));
}

// No worker came free in time: the client may try again in a moment.
void Connection::replyBusy() {
  parser_.reset();
  request_.reset();
  Outgoing busy = ServerReply(503);
  busy.Message.set(bhttp::field::retry_after, "1");
  enqueue(std::move(busy));
}

void Connection::enqueue(Outgoing item) {
  if (phase_ == Phase::kClosed) return;
  queue_.push_back(std::move(item));
  // One write runs at a time; items queued meanwhile get their turn from onWritten.
  if (!writing_) writeNext();
}

void Connection::writeNext() {
  if (queue_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  // Held in a member until the write completes, because the asynchronous calls below only refer to
  // its message and bytes.
  current_ = std::move(queue_.front());
  queue_.pop_front();
  // Starts anew for each item, so a long stream may take longer in all than WriteTimeout.
  stream_.expires_after(server_.Options.WriteTimeout);
  auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->onLoop([&] { self->onWritten(ec); });
  };
  Outgoing& out = *current_;
  switch (out.What) {
    case Outgoing::Kind::kWhole:
      return bhttp::async_write(stream_, out.Message, std::move(done));
    case Outgoing::Kind::kHead:
      headWriter_.emplace(out.Message);
      return bhttp::async_write_header(stream_, *headWriter_, std::move(done));
    case Outgoing::Kind::kPiece:
      if (out.Chunked) {
        return asio::async_write(stream_, bhttp::make_chunk(asio::buffer(out.Bytes)),
                                 std::move(done));
      }
      return asio::async_write(stream_, asio::buffer(out.Bytes), std::move(done));
    case Outgoing::Kind::kEnd:
      if (out.Chunked) return asio::async_write(stream_, bhttp::make_chunk_last(), std::move(done));
      return onWritten({});
    case Outgoing::Kind::kCut:
      return close();
  }
}

void Connection::onWritten(beast::error_code ec) {
  Outgoing out = std::move(*current_);
  current_.reset();
  headWriter_.reset();
  {
    base::MutexLock lock(flowMu_);
    // Replies from replyError bypass Send and were never added, so subtracting their size without
    // the clamp would wrap the unsigned count.
    unsent_ -= std::min(unsent_, out.Size());
  }
  flowCv_.notify_all();
  if (ec) return close();
  bool interim = out.What == Outgoing::Kind::kHead && out.Message.result_int() == 100;
  if (interim) {
    // Parsing comes before reading because body bytes may already be in the buffer.
    writing_ = false;
    return parse();
  }
  if (out.What != Outgoing::Kind::kWhole && out.What != Outgoing::Kind::kEnd) return writeNext();
  writing_ = false;
  if (out.KeepAlive && !server_.Draining) return nextRequest();
  lingerClose();
}

// After a last reply the client may still be sending; reading on for a moment before
// closing keeps its unread bytes from turning the close into a reset that loses the reply.
// Only for a moment and a little (kLingerTime, kMaxLingerBytes): the rest of a refused
// upload is not worth the bandwidth.
void Connection::lingerClose() {
  setPhase(Phase::kHandling);
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(kLingerTime);
  lingered_ = 0;
  discard();
}

void Connection::discard() {
  stream_.async_read_some(asio::buffer(scratch_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->onLoop([&] {
                              self->lingered_ += n;
                              if (ec || self->lingered_ >= kMaxLingerBytes) return self->close();
                              self->discard();
                            });
                          });
}

void Connection::close() {
  if (phase_ == Phase::kClosed) return;
  setPhase(Phase::kClosed);
  // It no longer counts against the cap or its address, though its last handlers may
  // still hold it for a moment.
  server_.Open.Release(registration_);
  queueTimer_.cancel();
  {
    base::MutexLock lock(flowMu_);
    broken_ = true;
  }
  flowCv_.notify_all();
  queue_.clear();
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

std::chrono::steady_clock::time_point Connection::bodyDeadline() const {
  // At a MinBodyRate of 1000, 5000 received bytes earn 5000 ms on top of ReadTimeout. A rate of 0
  // counts as 1, which avoids a division by zero.
  auto earned = std::chrono::milliseconds(bodyReceived_ * 1000 /
                                          std::max<std::uint64_t>(1, server_.Options.MinBodyRate));
  return bodyStart_ + server_.Options.ReadTimeout + earned;
}

}  // namespace http::detail
