// The reply a handler writes into, on its worker thread, and what it hands its connection
// to send. Short replies are sent whole, with their length; a longer one streams while the
// handler writes: framed by the length the handler declared (a static file), else in
// chunks (HTTP/1.1), else up to the close (HTTP/1.0). Beast's serializer writes every head
// and its chunk encoding every chunk.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http/http.h"

namespace http::detail {

// One thing for a connection to send, in order.
struct Outgoing {
  enum class Kind {
    kWhole,  // Message, head and body; the request ends with it
    kHead,   // Message's head only; the body follows as pieces
    kPiece,  // Bytes of a streamed body
    kEnd,    // the end of a streamed body; the request ends with it
    kCut,    // a streamed reply whose handler failed: the connection closes here
  };
  Kind What = Kind::kWhole;
  boost::beast::http::response<boost::beast::http::string_body> Message;
  std::string Bytes;
  bool Chunked = false;    // kPiece, kEnd: framed as chunks
  bool KeepAlive = false;  // kWhole, kEnd: the connection serves on afterwards

  std::size_t Size() const { return Message.body().size() + Bytes.size(); }
};

// Where a reply goes; implemented by the connection. Thread-safe.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  // Queues `item` for the connection's loop; first waits while much of the reply is still
  // unsent, so that a slow client slows its handler, not the memory. False once the
  // connection is gone.
  virtual bool Send(Outgoing item) = 0;
  // True when connections close after their reply (the server is stopping).
  virtual bool Draining() const = 0;
};

// The plain-text reply the server gives by itself ("413 Request Entity Too Large"); the
// connection closes after it.
Outgoing ServerReply(int status);

// Not thread-safe: used by one handler on one worker.
class Reply : public ResponseWriter {
 public:
  static constexpr std::size_t kStreamAfter = 64 * 1024;

  // `secure`: the request came over TLS, and every cookie the reply sets is marked Secure.
  Reply(ReplyChannel& channel, unsigned version, bool head, bool keepAlive, bool secure = false);

  HeaderMap& Header() override { return header_; }
  void WriteHeader(int status) override;
  void Write(std::string_view bytes) override;

  // Sends what is left once the handler is done (a 200 when it wrote nothing).
  void Finish();
  // Ends the reply of a handler that failed: a streamed reply is cut off. False when
  // nothing was sent yet, and the connection is to close without a reply.
  bool Cut();

 private:
  using Head = boost::beast::http::response<boost::beast::http::string_body>;
  // The head for the handler's fields; a 500 when a field is too large to send.
  Head head(std::optional<std::uint64_t> length);
  void startStreaming();
  void piece(std::string_view bytes);
  void send(Outgoing item);

  ReplyChannel& channel_;
  unsigned version_;
  bool headRequest_;
  bool keepAlive_;
  bool secure_;
  HeaderMap header_, sent_;
  int status_ = 0;
  std::string body_;  // the body while it is kept whole
  bool streaming_ = false;
  std::optional<std::uint64_t> left_;  // streaming by a declared length: the bytes still due
  bool broken_ = false;
  bool replaced_ = false;  // the reply could not be sent as written: a 500 went instead
};

}  // namespace http::detail
