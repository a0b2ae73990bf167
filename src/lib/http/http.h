// The request and reply types every handler works with, and the small reply helpers:
// plain-text errors, redirects, cookies, and the parsing of URL-encoded and multipart forms.
// Handlers are plain functions, so they run the same behind the server and in a test.
//
//   void hello(http::ResponseWriter& w, http::Request& r) {
//     w.Header().Set("Content-Type", "text/plain; charset=utf-8");
//     w.Write("hello " + r.FormValue("name") + "\n");   // commits status 200 and headers
//   }
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace http {

// Header fields in the order they were added; names compare without regard to case.
class HeaderMap {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or "" when absent.
  std::string Get(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string> Values(std::string_view name) const;
  // True when `name` has at least one value.
  bool Has(std::string_view name) const;
  // Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string_view value);
  // Appends one more value of `name`.
  void Add(std::string_view name, std::string_view value);
  // Removes every value of `name`.
  void Del(std::string_view name);
  // All fields, in order (names as first written).
  const std::vector<Field>& Fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// Multi-valued form or query values; keys keep the order of their first appearance and
// each key's values keep their order.
class Values {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;

  // The first value of `key`, or "" when absent.
  std::string Get(std::string_view key) const;
  // Every value of `key` (empty when absent).
  const std::vector<std::string>& All(std::string_view key) const;
  // True when `key` is present (even with only empty values).
  bool Has(std::string_view key) const;
  // Appends `value` to `key`'s values.
  void Add(std::string_view key, std::string_view value);
  // Appends every value of `other`, key by key.
  void Merge(const Values& other);
  // Every key with its values, in order of first appearance.
  const std::vector<Entry>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }

 private:
  // Keys are looked up as views, without building a string for each lookup.
  struct keyHash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, keyHash, std::equal_to<>> index_;
};

// Parses URL-encoded "k=v&k2=v2" text (a query or an application/x-www-form-urlencoded
// body): "+" is a blank, percent escapes are decoded, a pair without "=" has an empty
// value, empty pairs are skipped, ";" is an ordinary character. A bad percent escape is an
// error that names it; more than 10,000 pairs are "http: too many form fields (more than
// 10000)".
[[nodiscard]] base::Result<Values> ParseQuery(std::string_view text);

// A request body, read front to back. The server keeps small bodies in memory and spools
// larger ones to an unnamed temporary file, so a body of any size costs bounded memory.
class Body {
 public:
  Body() = default;
  // A body held in memory (tests, small requests).
  explicit Body(std::string bytes);
  // A body spooled to the open file `fd` (taken over and closed by this body).
  Body(int fd, std::uint64_t size);
  Body(Body&& other) noexcept;
  Body& operator=(Body&& other) noexcept;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();

  // Total size in bytes.
  std::uint64_t Size() const { return size_; }
  // Reads up to `n` bytes into `buf`; returns 0 at the end.
  [[nodiscard]] base::Result<std::size_t> Read(char* buf, std::size_t n);
  // Reads what is left into one string.
  [[nodiscard]] base::Result<std::string> ReadAll();

 private:
  std::string memory_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;
};

// An uploaded file of a multipart form. Small files are held in memory; larger ones live
// in a temporary file that is removed when the last copy of this value (at the latest,
// the request) goes away.
class UploadedFile {
 public:
  // The form field the file came in.
  std::string FieldName;
  // The file name the client gave (not used for any path).
  std::string Filename;
  // The part's own header fields (Content-Type, Content-Disposition, ...).
  HeaderMap Header;
  // Size in bytes.
  std::uint64_t Size = 0;

  // The whole content.
  [[nodiscard]] base::Result<std::string> ReadAll() const;
  // The temporary file holding the content, or "" when it is held in memory.
  const std::string& TempPath() const;

  // Used by the multipart parser.
  void SetMemory(std::string bytes);
  void SetTempFile(std::shared_ptr<const std::string> removedOnRelease);

 private:
  std::string memory_;
  std::shared_ptr<const std::string> temp_;
};

// The values and files of a parsed multipart form.
struct MultipartForm {
  Values Value;
  std::vector<UploadedFile> Files;

  // The first file of `field`, or nullptr.
  const UploadedFile* File(std::string_view field) const;
};

// A cookie, as read from a request or written into a reply.
struct Cookie {
  enum class SameSiteMode { kUnset, kLax, kStrict, kNone };

  std::string Name;
  std::string Value;
  std::string Path;    // "" = no Path attribute
  std::string Domain;  // "" = no Domain attribute
  base::Time Expires;  // zero time = no Expires attribute
  int MaxAge = 0;      // 0 = no Max-Age attribute; < 0 = "Max-Age=0" (delete now)
  bool Secure = false;
  bool HttpOnly = false;
  SameSiteMode SameSite = SameSiteMode::kUnset;

  // The Set-Cookie header value ("name=value; Path=/; Expires=...; Max-Age=...; ...").
  std::string String() const;
};

// One HTTP request as the handler sees it.
class Request {
 public:
  Request() = default;
  Request(Request&&) noexcept;
  Request& operator=(Request&&) noexcept;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  // Runs the cleanups registered with OnEnd, last first.
  ~Request();

  // Builds a request for `target` (origin form "/p?q" or absolute form "http://h/p?q").
  [[nodiscard]] static base::Result<Request> Make(std::string method, std::string target,
                                                  std::string body = "");

  // "GET", "POST", ... exactly as sent.
  const std::string& Method() const { return method_; }
  // The request target exactly as the client sent it.
  const std::string& Target() const { return target_; }
  // The path as sent (still percent-encoded).
  const std::string& RawPath() const { return rawPath_; }
  // The percent-decoded path.
  const std::string& Path() const { return path_; }
  // The query text after "?" (still encoded), without the "?".
  const std::string& RawQuery() const { return rawQuery_; }
  // The decoded query values (pairs that do not decode are left out).
  const Values& Query() const;
  // The user name of the target's user information ("" when none).
  const std::string& User() const { return user_; }
  // "HTTP/1.1".
  const std::string& Proto() const { return proto_; }
  // The client's address: the connection's "ip:port" ("[v6]:port"), or, behind a trusted
  // proxy, the address the proxy names, with port 0 (the client's is not forwarded).
  const std::string& RemoteAddr() const { return remoteAddr_; }
  // True when the request came over TLS (through a trusted proxy that says so); the
  // server then marks every cookie of the reply Secure.
  bool TLS() const { return tls_; }
  HeaderMap& Header() { return header_; }
  const HeaderMap& Header() const { return header_; }
  Body& RequestBody() { return body_; }

  // The value the router bound to the path variable `name` ("" when unbound).
  std::string_view PathValue(std::string_view name) const;
  void SetPathValue(std::string_view name, std::string_view value);

  // Request-scoped state, dropped when the request ends (e.g. the session handed out).
  std::unordered_map<std::string, std::any>& State() { return state_; }
  // Registers `cleanup` to run when the request ends.
  void OnEnd(std::function<void()> cleanup);

  // The named cookie from the Cookie header, or nullopt.
  std::optional<Cookie> GetCookie(std::string_view name) const;

  // Reads the body once if it is application/x-www-form-urlencoded (at most 10 MiB and
  // 10,000 fields), and the query. Repeated calls return the first call's outcome.
  [[nodiscard]] base::Error ParseForm();
  // True when ParseForm refused the body for its size (a reply of 413 fits).
  bool FormTooLarge() const { return formTooLarge_; }
  // The body's form values (parsing first if needed; empty on a parse error).
  const Values& PostForm();
  // The body's values, then the query's.
  const Values& Form();
  // The first value of `key` in Form() ("" when absent), looked up without building
  // Form(); a multipart body is parsed first.
  std::string FormValue(std::string_view key);

  // Parses a multipart/form-data body; files are kept in memory up to `maxMemory` bytes
  // in all, beyond that in temporary files removed when the request ends. Its values
  // join PostForm() and Form(). Repeated calls return the first call's outcome.
  [[nodiscard]] base::Error ParseMultipartForm(std::uint64_t maxMemory);
  // The first file of `field`, parsing with 32 MiB first if needed; "http: no such file"
  // when absent, or the parse error.
  [[nodiscard]] base::Result<UploadedFile> FormFile(std::string_view field);
  // True when ParseMultipartForm failed for want of space for a temporary file (a reply of
  // 507 fits).
  bool MultipartOutOfSpace() const;
  // The parsed multipart form, or nullptr before a successful ParseMultipartForm.
  const MultipartForm* Multipart() const { return multipart_.get(); }

  // Used by the server.
  void SetProto(std::string proto) { proto_ = std::move(proto); }
  void SetRemoteAddr(std::string addr) { remoteAddr_ = std::move(addr); }
  void SetTLS(bool tls) { tls_ = tls; }
  void SetBody(Body body) { body_ = std::move(body); }

 private:
  std::string method_, target_, rawPath_, path_, rawQuery_, user_;
  std::string proto_ = "HTTP/1.1";
  std::string remoteAddr_;
  bool tls_ = false;
  HeaderMap header_;
  Body body_;
  mutable std::optional<Values> query_;
  std::vector<std::pair<std::string, std::string>> pathValues_;
  std::unordered_map<std::string, std::any> state_;
  std::vector<std::function<void()>> cleanups_;
  std::optional<base::Error> formError_;
  Values postForm_;
  std::optional<Values> form_;  // built only when asked for
  bool formTooLarge_ = false;
  std::optional<base::Error> multipartError_;
  std::unique_ptr<MultipartForm> multipart_;
};

// Where a handler writes its reply. Header() may be changed until the first WriteHeader or
// Write; WriteHeader counts only the first time; the first Write commits status 200 (or
// the status set) and the headers, and later header changes are not sent.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The reply's header fields.
  virtual http::HeaderMap& Header() = 0;
  // Sets the status; only the first call (before any Write) counts.
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes.
  virtual void Write(std::string_view bytes) = 0;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// Looks at a request before its body is read (the request has no body yet). Returns how
// many body bytes the request may bring, or nullopt when it answered the request itself.
using HeadCheck = std::function<std::optional<std::uint64_t>(ResponseWriter&, Request&)>;

// Decides when a request, its head checked and its body read, may have its handler run, so
// that a request that must wait its turn holds no thread meanwhile. Returns true when it
// may run now; otherwise keeps `run` and calls it once, from any thread, when the request
// may go. What it grants the request should live in the request (Request::State), to be
// given back when the request ends. Runs on an event loop or a worker: it must not block.
using Gate = std::function<bool(Request&, std::function<void()> run)>;

// Thrown by a handler to end the request with no reply at all: the server closes the
// connection, writes no access line and logs "http: panic serving <addr>: <text>" with
// the stack trace taken where this was thrown.
class AbortConnection : public std::runtime_error {
 public:
  explicit AbortConnection(const std::string& text);
  // The stack of the throwing thread at construction.
  const std::string& Trace() const { return trace_; }

 private:
  std::string trace_;
};

// The reason phrase of `status` ("Not Found"), or "" when unknown.
std::string_view StatusText(int status);

// Replies with `text` + "\n" as text/plain; charset=utf-8 with X-Content-Type-Options:
// nosniff and `status`.
void Error(ResponseWriter& w, std::string_view text, int status);

// Replies with `status` and Location `target` (non-ASCII bytes percent-escaped); on a GET
// also with the short HTML anchor body naming the reason phrase.
void Redirect(ResponseWriter& w, const Request& r, std::string_view target, int status);
// The same, with the body decided by `method` instead of the request's own.
void Redirect(ResponseWriter& w, std::string_view method, std::string_view target, int status);

// Adds a Set-Cookie header for `cookie` (dropped when its name is not a valid token).
void SetCookie(ResponseWriter& w, const Cookie& cookie);

}  // namespace http
