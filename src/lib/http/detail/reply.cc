/*
 * Gathers what a handler writes and turns it into Outgoing items for the channel. The first
 * WriteHeader fixes the status and copies the fields. Write keeps the body until it passes
 * kStreamAfter; then startStreaming sends the head and the gathered bytes, and later writes go out
 * as pieces. Finish sends either the whole reply or the end of the stream. head() must run while
 * body_ is still filled, since it guesses a missing content type from it. Once a Send fails,
 * broken_ stops further writes and Finish.
 */
#include "lib/http/detail/reply.h"

#include "lib/base/time.h"
#include "lib/http/detail/util.h"
#include "lib/log/log.h"

namespace http::detail {
namespace {

namespace bhttp = boost::beast::http;

// Beast keeps a field in at most 65,535 bytes; longer ones are refused before they are built.
constexpr std::size_t kMaxReplyField = 60 * 1024;

// Guesses a Content-Type for a reply whose handler set none.
std::string_view sniff(std::string_view body) {
  std::string_view head = body.substr(0, 512);
  while (!head.empty() && (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' ||
                           head.front() == '\n')) {
    head.remove_prefix(1);
  }
  // Fourteen bytes cover the longest prefix tested below, the doctype.
  std::string lower = ToLowerAscii(head.substr(0, 14));
  if (lower.starts_with("<!doctype html") || lower.starts_with("<html") ||
      lower.starts_with("<head") || lower.starts_with("<body") || lower.starts_with("<p") ||
      lower.starts_with("<a ") || lower.starts_with("<div")) {
    return "text/html; charset=utf-8";
  }
  // Only control bytes make a body binary. Bytes from 0x80 up pass, so UTF-8 text counts as text.
  for (unsigned char c : body.substr(0, 512)) {
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

// Turns CR, LF and NUL into blanks: a line break inside a value would otherwise end the field and
// start another header line.
std::string headerSafe(std::string_view v) {
  std::string out(v);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

// HTTP gives 1xx, 204 and 304 replies no body, so head() adds no length or chunking for them and
// Write never starts a stream.
bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// The Content-Length a handler declared, when it is a plain decimal number.
std::optional<std::uint64_t> declaredLength(const HeaderMap& fields) {
  std::string v = fields.Get("Content-Length");
  // Eighteen digits stay below 10^18, which fits 64 bits, so stoull cannot throw. Longer, signed
  // or non-numeric values count as not declared.
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(v);
}

// The field that cannot be sent, or nullptr.
const HeaderMap::Field* oversized(const HeaderMap& fields) {
  for (const auto& field : fields.Fields()) {
    if (field.first.size() > kMaxReplyField || field.second.size() > kMaxReplyField) return &field;
  }
  return nullptr;
}

// True when a Set-Cookie value carries the Secure attribute already.
bool hasSecure(std::string_view cookie) {
  for (std::size_t at = cookie.find(';'); at != std::string_view::npos;) {
    std::size_t next = cookie.find(';', at + 1);
    // At the last attribute next is npos; the count is then larger than the rest and substr stops
    // at the end of the cookie.
    std::string_view attribute = TrimSpace(cookie.substr(at + 1, next - at - 1));
    if (EqualFold(attribute, "Secure")) return true;
    at = next;
  }
  return false;
}

}  // namespace

Outgoing ServerReply(int status) {
  Outgoing out;
  out.Message.version(11);
  out.Message.result(static_cast<unsigned>(status));
  out.Message.set(bhttp::field::date, HTTPDate(base::Now().UnixSeconds()));
  out.Message.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  out.Message.body() = std::to_string(status) + " " + std::string(StatusText(status));
  // Derives Content-Length from the body, so the body has to be set before it.
  out.Message.prepare_payload();
  out.Message.keep_alive(false);
  return out;
}

Reply::Reply(ReplyChannel& channel, unsigned version, bool head, bool keepAlive, bool secure)
    : channel_(channel),
      version_(version),
      headRequest_(head),
      keepAlive_(keepAlive),
      secure_(secure) {}

void Reply::WriteHeader(int status) {
  if (status_ != 0) return;
  status_ = status;
  // The fields are copied here; what a handler changes through Header() afterwards does not reach
  // the client.
  sent_ = header_;
  const HeaderMap::Field* tooLarge = oversized(sent_);
  if (tooLarge == nullptr && status >= 100 && status <= 999) return;
  logging::Progress(tooLarge != nullptr
                        ? "http: reply header " + text::Quote(tooLarge->first.substr(0, 64)) +
                              " too large to send; answered 500"
                        : "http: invalid reply status " + std::to_string(status) +
                              "; answered 500");
  status_ = 500;
  // Comes after the log message, because tooLarge points into the old sent_.
  sent_ = HeaderMap();
  sent_.Set("Content-Type", "text/plain; charset=utf-8");
  body_ = "500 Internal Server Error\n";
  replaced_ = true;
}

void Reply::Write(std::string_view bytes) {
  if (status_ == 0) WriteHeader(200);
  if (replaced_ || broken_) return;
  if (!streaming_) {
    body_.append(bytes);
    // Writes of 40,000 and 30,000 bytes start the stream at the second, as 70,000 exceeds 65,536.
    // A HEAD reply goes on gathering instead, so that Finish can give the length of the body it
    // leaves out.
    if (body_.size() > kStreamAfter && !headRequest_ && bodyAllowed(status_)) startStreaming();
    return;
  }
  piece(bytes);
}

void Reply::Finish() {
  if (status_ == 0) WriteHeader(200);
  if (broken_) return;
  if (streaming_) {
    // A body shorter than it declared cannot be finished: the connection ends instead.
    if (left_ && *left_ > 0) keepAlive_ = false;
    Outgoing end;
    end.What = Outgoing::Kind::kEnd;
    // The same choice as in head() and piece(): chunks only for HTTP/1.1 without a declared
    // length. The three have to agree, or the framing would not match the head.
    end.Chunked = !left_ && version_ >= 11;
    end.KeepAlive = keepAlive_;
    return send(std::move(end));
  }
  Outgoing whole;
  whole.What = Outgoing::Kind::kWhole;
  // Runs before body_ is moved out and before keepAlive_ is copied below: head() reads the one and
  // may clear the other.
  whole.Message =
      head(bodyAllowed(status_) ? std::optional<std::uint64_t>(body_.size()) : std::nullopt);
  if (bodyAllowed(status_) && !headRequest_) whole.Message.body() = std::move(body_);
  whole.KeepAlive = keepAlive_;
  send(std::move(whole));
}

bool Reply::Cut() {
  if (!streaming_) return false;
  Outgoing cut;
  cut.What = Outgoing::Kind::kCut;
  send(std::move(cut));
  return true;
}

Reply::Head Reply::head(std::optional<std::uint64_t> length) {
  Head res;
  res.version(version_);
  res.result(static_cast<unsigned>(status_));
  for (const auto& [name, value] : sent_.Fields()) {
    // The framing is chosen further down, so a handler's own length or transfer encoding is left
    // out here; a second one could contradict it. Names that are not tokens are dropped too.
    if (!IsToken(name) || EqualFold(name, "Content-Length") ||
        EqualFold(name, "Transfer-Encoding")) {
      continue;
    }
    if (secure_ && EqualFold(name, "Set-Cookie") && !hasSecure(value)) {
      res.insert(name, headerSafe(value) + "; Secure");
      continue;
    }
    res.insert(name, headerSafe(value));
  }
  if (EqualFold(sent_.Get("Connection"), "close") || channel_.Draining()) keepAlive_ = false;
  if (!res.count(bhttp::field::date)) {
    res.set(bhttp::field::date, HTTPDate(base::Now().UnixSeconds()));
  }
  if (bodyAllowed(status_)) {
    if (!body_.empty() && !res.count(bhttp::field::content_type)) {
      res.set(bhttp::field::content_type, sniff(body_));
    }
    if (length)
      res.content_length(*length);
    else if (version_ >= 11)
      res.chunked(true);
    else
      keepAlive_ = false;
  }
  // Stays last, since a Connection: close field, a draining channel or a body without framing may
  // have cleared keepAlive_ above.
  res.keep_alive(keepAlive_);
  return res;
}

void Reply::startStreaming() {
  streaming_ = true;
  left_ = declaredLength(sent_);
  Outgoing start;
  start.What = Outgoing::Kind::kHead;
  start.Message = head(left_);
  send(std::move(start));
  std::string buffered = std::exchange(body_, std::string());
  piece(buffered);
}

void Reply::piece(std::string_view bytes) {
  if (bytes.empty() || broken_) return;
  if (left_) {
    // Bytes past the declared length are dropped, and the connection ends after the reply.
    if (bytes.size() > *left_) {
      // With 10 bytes due and 15 given, the first 10 are sent and left_ falls to 0; later writes
      // are then cut to nothing and return below.
      bytes = bytes.substr(0, *left_);
      keepAlive_ = false;
    }
    *left_ -= bytes.size();
    if (bytes.empty()) return;
  }
  Outgoing out;
  out.What = Outgoing::Kind::kPiece;
  out.Bytes = std::string(bytes);
  out.Chunked = !left_ && version_ >= 11;
  send(std::move(out));
}

void Reply::send(Outgoing item) {
  if (!channel_.Send(std::move(item))) broken_ = true;
}

}  // namespace http::detail
