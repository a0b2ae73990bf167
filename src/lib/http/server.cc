#include "lib/http/server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/base/stack_trace.h"
#include "lib/base/time.h"
#include "lib/http/detail/util.h"
#include "lib/log/log.h"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// A request body as it arrives: in memory up to a limit, then in an unnamed temporary file.
struct spool {
  std::string memory;
  int fd = -1;
  std::uint64_t size = 0;
  std::size_t memoryLimit = 1 << 20;

  spool() = default;
  spool(spool&& o) noexcept
      : memory(std::move(o.memory)),
        fd(std::exchange(o.fd, -1)),
        size(o.size),
        memoryLimit(o.memoryLimit) {}
  spool& operator=(spool&& o) noexcept {
    std::swap(memory, o.memory);
    std::swap(fd, o.fd);
    size = o.size;
    memoryLimit = o.memoryLimit;
    return *this;
  }
  ~spool() {
    if (fd >= 0) ::close(fd);
  }

  bool Append(const char* data, std::size_t n) {
    size += n;
    if (fd < 0 && memory.size() + n <= memoryLimit) {
      memory.append(data, n);
      return true;
    }
    if (fd < 0) {
      if (!openFile()) return false;
      if (!writeAll(memory.data(), memory.size())) return false;
      std::string().swap(memory);
    }
    return writeAll(data, n);
  }

  Body TakeBody() {
    if (fd < 0) return Body(std::move(memory));
    return Body(std::exchange(fd, -1), size);
  }

 private:
  bool openFile() {
    std::string dir = std::filesystem::temp_directory_path().string();
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return true;
    std::string pattern = dir + "/orvane-body-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::unlink(pattern.c_str());
    return true;
  }
  bool writeAll(const char* data, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
};

struct spoolBody {
  using value_type = spool;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      std::size_t n = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        if (!body_.Append(static_cast<const char*>(b.data()), b.size())) {
          ec = beast::errc::make_error_code(beast::errc::io_error);
          return n;
        }
        n += b.size();
      }
      ec = {};
      return n;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

std::string endpointText(const tcp::endpoint& ep) {
  asio::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// Guesses a Content-Type for a reply whose handler set none.
std::string_view sniff(std::string_view body) {
  std::string_view head = body.substr(0, 512);
  while (!head.empty() && (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' ||
                           head.front() == '\n')) {
    head.remove_prefix(1);
  }
  std::string lower = detail::ToLowerAscii(head.substr(0, 14));
  if (lower.starts_with("<!doctype html") || lower.starts_with("<html") ||
      lower.starts_with("<head") || lower.starts_with("<body") || lower.starts_with("<p") ||
      lower.starts_with("<a ") || lower.starts_with("<div")) {
    return "text/html; charset=utf-8";
  }
  for (unsigned char c : body.substr(0, 512)) {
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

std::string headerSafe(std::string_view v) {
  std::string out(v);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// The status line and header fields of a reply: the handler's fields (less those the server
// frames itself), Date, a Content-Type guessed from the body when the handler set none, and
// the framing: `length` when the whole body is known, else chunked (HTTP/1.1) or up to the
// close (HTTP/1.0). Clears `keepAlive` when the reply ends the connection.
std::string headerText(unsigned version, int status, const HeaderMap& fields, std::string_view body,
                       std::optional<std::uint64_t> length, bool& keepAlive) {
  bhttp::response<bhttp::empty_body> res;
  res.version(version);
  res.result(static_cast<unsigned>(status));
  for (const auto& [name, value] : fields.Fields()) {
    if (!detail::IsToken(name) || detail::EqualFold(name, "Content-Length") ||
        detail::EqualFold(name, "Transfer-Encoding")) {
      continue;
    }
    res.insert(name, headerSafe(value));
  }
  if (detail::EqualFold(fields.Get("Connection"), "close")) keepAlive = false;
  if (!res.count(bhttp::field::date)) {
    res.set(bhttp::field::date, detail::HTTPDate(base::Now().UnixSeconds()));
  }
  if (bodyAllowed(status)) {
    if (!body.empty() && !res.count(bhttp::field::content_type)) {
      res.set(bhttp::field::content_type, sniff(body));
    }
    if (length)
      res.content_length(*length);
    else if (version >= 11)
      res.chunked(true);
    else
      keepAlive = false;
  }
  res.keep_alive(keepAlive);
  std::ostringstream head;
  head << res.base();
  return std::move(head).str();
}

// The Content-Length a handler declared, when it is a plain decimal number.
std::optional<std::uint64_t> declaredLength(const HeaderMap& fields) {
  std::string v = fields.Get("Content-Length");
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(v);
}

// The reply a handler writes into. A body of up to kStreamAfter bytes is kept whole and
// leaves after the handler, with its length. A longer body leaves as it is written: the
// header goes first, framed by the length the handler declared (a static file) or else in
// chunks, and each piece is handed to the socket at once, as far as it takes it without
// waiting, so a slow client never blocks the worker; what it does not take yet goes out
// after the handler. A body that does not match its declared length ends the connection:
// bytes past it are dropped, and a short one cannot be finished.
class reply : public ResponseWriter {
 public:
  static constexpr std::size_t kStreamAfter = 64 * 1024;

  reply(int fd, unsigned version, bool head, bool keepAlive)
      : fd_(fd), version_(version), head_(head), keepAlive_(keepAlive) {}

  HeaderMap& Header() override { return header_; }

  void WriteHeader(int status) override {
    if (status_ != 0) return;
    status_ = status;
    sent_ = header_;
  }

  void Write(std::string_view bytes) override {
    if (status_ == 0) WriteHeader(200);
    if (!streaming_) {
      body_.append(bytes);
      if (body_.size() > kStreamAfter && !head_ && bodyAllowed(status_)) startStreaming();
      return;
    }
    if (broken_) return;
    frame(bytes);
    send();
  }

  bool Committed() const { return status_ != 0; }
  // The peer went away while the body was streaming.
  bool Broken() const { return broken_; }
  bool KeepAlive() const { return keepAlive_; }

  // Everything still to send once the handler is done: the whole reply, or the part of a
  // streamed one the socket has not taken yet with the end of the body.
  std::string Rest() {
    if (streaming_) {
      if (left_ && *left_ > 0) keepAlive_ = false;
      if (!left_ && version_ >= 11) pending_ += "0\r\n\r\n";
      return pending_.substr(sentUpTo_);
    }
    std::string out =
        headerText(version_, status_, sent_, body_,
                   bodyAllowed(status_) ? std::optional<std::uint64_t>(body_.size()) : std::nullopt,
                   keepAlive_);
    if (bodyAllowed(status_) && !head_) out += body_;
    return out;
  }

 private:
  void startStreaming() {
    streaming_ = true;
    left_ = declaredLength(sent_);
    pending_ = headerText(version_, status_, sent_, body_, left_, keepAlive_);
    frame(body_);
    std::string().swap(body_);
    send();
  }

  void frame(std::string_view bytes) {
    if (bytes.empty()) return;
    if (left_) {
      if (bytes.size() > *left_) {
        bytes = bytes.substr(0, *left_);
        keepAlive_ = false;
      }
      *left_ -= bytes.size();
      pending_ += bytes;
      return;
    }
    if (version_ < 11) {
      pending_ += bytes;
      return;
    }
    pending_ += fmt::format("{:x}\r\n", bytes.size());
    pending_ += bytes;
    pending_ += "\r\n";
  }

  // Hands the socket what it takes now; never waits.
  void send() {
    while (sentUpTo_ < pending_.size()) {
      ssize_t n = ::send(fd_, pending_.data() + sentUpTo_, pending_.size() - sentUpTo_,
                         MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sentUpTo_ += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        broken_ = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
        return;
      }
    }
    pending_.clear();
    sentUpTo_ = 0;
  }

  int fd_;
  unsigned version_;
  bool head_;
  bool keepAlive_;
  HeaderMap header_, sent_;
  int status_ = 0;
  std::string body_;  // the body while it is kept whole
  bool streaming_ = false;
  std::optional<std::uint64_t> left_;  // streaming by a declared length: the bytes still due
  bool broken_ = false;
  std::string pending_;  // streamed bytes the socket has not taken yet, from sentUpTo_ on
  std::size_t sentUpTo_ = 0;
};

// What every connection of one server reads.
struct serverState {
  ServerOptions options;
  Handler handler;
};

}  // namespace

struct Server::Impl {
  // One event loop per worker: a connection lives on one loop, so its reads, handler and
  // writes follow each other on one thread without waking another.
  struct Loop {
    // Declared first: connections still queued on the loop count down as it is destroyed.
    std::atomic<int> connections = 0;
    asio::io_context ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  };

  serverState state;
  std::vector<std::unique_ptr<Loop>> loops;
  tcp::acceptor acceptor;
  asio::steady_timer acceptRetry;
  std::vector<std::thread> workers;
  std::mutex mu;
  bool stopped = false;

  static std::vector<std::unique_ptr<Loop>> makeLoops(int n) {
    std::vector<std::unique_ptr<Loop>> loops;
    for (int i = 0; i < std::max(1, n); ++i) loops.push_back(std::make_unique<Loop>());
    return loops;
  }

  Impl(ServerOptions o, Handler h)
      : state{std::move(o), std::move(h)},
        loops(makeLoops(state.options.Threads)),
        acceptor(loops[0]->ioc),
        acceptRetry(loops[0]->ioc) {}

  // New connections go to the loop that holds the fewest, so one busy handler delays as
  // few others as possible.
  Loop& leastBusy() {
    Loop* best = loops[0].get();
    for (auto& loop : loops) {
      if (loop->connections < best->connections) best = loop.get();
    }
    return *best;
  }

  void Accept();
};

namespace {

class connection : public std::enable_shared_from_this<connection> {
 public:
  connection(tcp::socket socket, const serverState& server, std::atomic<int>& count)
      : stream_(std::move(socket)), server_(server), count_(count) {
    ++count_;
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    remote_ = ec ? "" : endpointText(ep);
  }

  ~connection() { --count_; }

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->nextRequest(); });
  }

 private:
  const ServerOptions& opts() const { return server_.options; }

  void nextRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(opts().MaxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
    parser_->body_limit(boost::none);
    parser_->get().body().memoryLimit = opts().BodyMemoryLimit;
    if (buffer_.size() > 0) return readHeader();
    // Between requests the connection may sit idle for longer than a header may take.
    stream_.expires_after(opts().IdleTimeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->readHeader();
                            });
  }

  void readHeader() {
    stream_.expires_after(opts().ReadHeaderTimeout);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  bool isParseError(const beast::error_code& ec) const {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
  }

  void onHeader(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return replyError(431);
    if (ec && isParseError(ec)) return replyError(400);
    if (ec) return close();
    auto& req = parser_->get();
    if (detail::EqualFold(req[bhttp::field::expect], "100-continue") && !parser_->is_done()) {
      auto cont = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      stream_.expires_after(opts().WriteTimeout);
      asio::async_write(stream_, asio::buffer(*cont),
                        [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
                          if (ec) return self->close();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    if (parser_->is_done()) return serve();
    // The deadline is renewed for each piece, so a long upload may take as long as it
    // keeps moving.
    stream_.expires_after(opts().ReadTimeout);
    bhttp::async_read_some(stream_, buffer_, *parser_,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec && self->isParseError(ec)) return self->replyError(400);
                             if (ec) return self->close();
                             self->readBody();
                           });
  }

  void serve() {
    auto& msg = parser_->get();
    reply w(stream_.socket().native_handle(), msg.version(), msg.method() == bhttp::verb::head,
            msg.keep_alive());
    {
      auto made = Request::Make(std::string(msg.method_string()), std::string(msg.target()));
      if (!made) return replyError(400);
      Request r = std::move(*made);
      r.SetProto(msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1");
      r.SetRemoteAddr(remote_);
      for (const auto& field : msg) r.Header().Add(field.name_string(), field.value());
      r.SetBody(msg.body().TakeBody());
      parser_.reset();
      if (!runHandler(w, r)) return abort();
      // The request ends here: its cleanups (temporary upload files) run now.
    }
    if (!w.Committed()) w.WriteHeader(200);
    if (w.Broken()) return close();
    auto rest = std::make_shared<std::string>(w.Rest());  // settles whether to keep alive
    write(std::move(rest), w.KeepAlive());
  }

  // Runs the handler; false when it ended without a reply (it threw).
  bool runHandler(ResponseWriter& w, Request& r) {
    try {
      server_.handler(w, r);
      return true;
    } catch (const AbortConnection& e) {
      logging::Progress("http: panic serving " + remote_ + ": " + e.what() + "\n" + e.Trace());
    } catch (const std::exception& e) {
      logging::Progress("http: panic serving " + remote_ + ": " + e.what() + "\n" +
                        base::StackTrace());
    } catch (...) {
      logging::Progress("http: panic serving " + remote_ + ": unknown exception\n" +
                        base::StackTrace());
    }
    return false;
  }

  void write(std::shared_ptr<std::string> bytes, bool keepAlive) {
    stream_.expires_after(opts().WriteTimeout);
    asio::async_write(
        stream_, asio::buffer(*bytes),
        [self = shared_from_this(), bytes, keepAlive](beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          if (!keepAlive) return self->lingerClose();
          self->nextRequest();
        });
  }

  void replyError(int status) {
    HeaderMap fields;
    fields.Set("Content-Type", "text/plain; charset=utf-8");
    std::string body = std::to_string(status) + " " + std::string(StatusText(status));
    bool keepAlive = false;
    auto bytes = std::make_shared<std::string>(
        headerText(11, status, fields, body, body.size(), keepAlive) + body);
    parser_.reset();
    write(std::move(bytes), false);
  }

  // After a last reply the client may still be sending; reading on for a moment before
  // closing keeps its unread bytes from turning the close into a reset that loses the reply.
  void lingerClose() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(std::chrono::seconds(2));
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->drain();
                            });
  }

  void abort() { close(); }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  const serverState& server_;
  std::atomic<int>& count_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<spoolBody>> parser_;
  std::string remote_;
  std::array<char, 16 * 1024> scratch_;
};

// Splits "host:port" / "[v6]:port" / ":port".
base::Result<std::pair<std::string, unsigned short>> splitAddress(const std::string& address) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return base::Error("missing port in address");
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535) {
    return base::Error("invalid port " + text::Quote(port));
  }
  return std::make_pair(host, static_cast<unsigned short>(std::stoul(port)));
}

}  // namespace

void Server::Impl::Accept() {
  Loop& loop = leastBusy();
  acceptor.async_accept(loop.ioc, [this, &loop](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: wait a little instead of spinning.
      acceptRetry.expires_after(std::chrono::milliseconds(100));
      acceptRetry.async_wait([this](beast::error_code waitEc) {
        if (!waitEc) Accept();
      });
      return;
    }
    // Replies leave in more than one write; without this the second one waits for the
    // client's delayed acknowledgement.
    beast::error_code optEc;
    socket.set_option(tcp::no_delay(true), optEc);
    std::make_shared<connection>(std::move(socket), state, loop.connections)->Start();
    Accept();
  });
}

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

Server::~Server() { Stop(); }

base::Result<int> Server::Start() {
  const std::string& address = impl_->state.options.ListenAddress;
  auto fail = [&](const std::string& what) {
    return base::Error("listen tcp " + address + ": " + what);
  };
  auto split = splitAddress(address);
  if (!split) return fail(split.error().Message());
  auto [host, port] = *split;

  std::vector<tcp::endpoint> candidates;
  beast::error_code ec;
  if (host.empty()) {
    candidates = {tcp::endpoint(tcp::v6(), port), tcp::endpoint(tcp::v4(), port)};
  } else if (auto ip = asio::ip::make_address(host, ec); !ec) {
    candidates = {tcp::endpoint(ip, port)};
  } else {
    tcp::resolver resolver(impl_->loops[0]->ioc);
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec) return fail("lookup " + host + ": " + ec.message());
    for (const auto& entry : results) candidates.push_back(entry.endpoint());
  }

  tcp::acceptor& acceptor = impl_->acceptor;
  std::string lastError = "no address";
  for (const auto& ep : candidates) {
    acceptor.open(ep.protocol(), ec);
    if (ec) {
      lastError = "socket: " + ec.message();
      continue;
    }
    if (ep.protocol() == tcp::v6() && host.empty())
      acceptor.set_option(asio::ip::v6_only(false), ec);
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
  impl_->Accept();
  for (auto& loop : impl_->loops) {
    impl_->workers.emplace_back([&ioc = loop->ioc] { ioc.run(); });
  }
  return bound;
}

void Server::Wait() {
  for (auto& t : impl_->workers) {
    if (t.joinable()) t.join();
  }
}

void Server::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  for (auto& loop : impl_->loops) loop->ioc.stop();
  Wait();
}

base::Error Serve(const std::string& listenAddress, int threads, Handler handler,
                  std::function<void(int port)> onListening) {
  ServerOptions options;
  options.ListenAddress = listenAddress;
  options.Threads = threads;
  // Never destroyed: serving lasts as long as the process.
  auto* server = new Server(std::move(options), std::move(handler));
  auto port = server->Start();
  if (!port) {
    base::Error err = port.error();
    delete server;
    return err;
  }
  if (onListening) onListening(*port);
  server->Wait();
  return {};
}

}  // namespace http
