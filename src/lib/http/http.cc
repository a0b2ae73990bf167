/*
 * Implements the request side of HTTP handling (body, query, forms, cookies, path values) and the
 * small reply helpers that write through a ResponseWriter. Request::Make splits and decodes the
 * target. Query and form parsing wait until a handler asks, and their outcome is then cached in
 * the request. URL-encoded text from either source goes through parseQueryInto into a Values,
 * while body bytes are read from a Body that holds either a string or a file descriptor. Body and
 * Request own resources, so their moves must leave the source with nothing to release. Reply
 * helpers set their headers before WriteHeader, because later changes are not sent.
 */
#include "lib/http/http.h"

#include <strings.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "lib/base/stack_trace.h"
#include "lib/http/detail/util.h"
#include "lib/text/text.h"

namespace http {

// ---- HeaderMap

std::string HeaderMap::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (detail::EqualFold(k, name)) return v;
  }
  return "";
}

std::vector<std::string> HeaderMap::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (detail::EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

bool HeaderMap::Has(std::string_view name) const {
  for (const auto& field : fields_) {
    if (detail::EqualFold(field.first, name)) return true;
  }
  return false;
}

// The field moves to the end of the order, since it is removed and appended anew. Neither argument
// may point into this map's own strings: Del can destroy them before Add copies them.
void HeaderMap::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void HeaderMap::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void HeaderMap::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return detail::EqualFold(f.first, name); });
}

// ---- Values

std::string Values::Get(std::string_view key) const {
  const auto& all = All(key);
  return all.empty() ? std::string() : all.front();
}

// An absent key yields a shared empty vector, so a reference can be returned in both cases. The
// reference to a present key lasts only until an Add of a new key, which may move the entries.
const std::vector<std::string>& Values::All(std::string_view key) const {
  static const std::vector<std::string> kNone;
  auto it = index_.find(key);
  return it == index_.end() ? kNone : entries_[it->second].second;
}

bool Values::Has(std::string_view key) const { return index_.contains(key); }

// `index_` maps a key to its position in `entries_`. Positions stay valid because entries are only
// ever appended: adding a, b, a gives positions 0 and 1, with the third value joining entry 0.
void Values::Add(std::string_view key, std::string_view value) {
  auto it = index_.find(key);
  if (it == index_.end()) {
    // The size is read before the entry is appended, so it is the position the new entry will get.
    it = index_.emplace(std::string(key), entries_.size()).first;
    entries_.emplace_back(std::string(key), std::vector<std::string>{});
  }
  entries_[it->second].second.emplace_back(value);
}

// `other` must be a different object, because Add may grow the very vectors being iterated here.
void Values::Merge(const Values& other) {
  for (const auto& [key, values] : other.entries_) {
    for (const auto& v : values) Add(key, v);
  }
}

namespace {

// Decodes one key or value of URL-encoded text; "+" stands for a blank.
base::Result<std::string> decodeFormComponent(std::string_view s) {
  auto pct = boost::urls::make_pct_string_view(s);
  if (!pct) {
    // The failed check is followed by a search for the first bad escape, so the message can quote
    // it. In "a%20b%zz" the escape at 1 passes, the search resumes at 4, and "%zz" is reported; a
    // trailing "%" is reported alone.
    std::size_t at = s.find('%');
    while (at != std::string_view::npos && at + 2 < s.size() && detail::IsHex(s[at + 1]) &&
           detail::IsHex(s[at + 2])) {
      at = s.find('%', at + 3);
    }
    std::string_view bad = at == std::string_view::npos ? s : s.substr(at, 3);
    return base::Error("malformed form data: bad percent escape " + text::Quote(bad));
  }
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  std::string out;
  out.resize(pct->decoded_size());
  pct->decode(opts).copy(out.data(), out.size());
  return out;
}

constexpr std::size_t kMaxFormFields = 10000;
const std::string kTooManyFields = "http: too many form fields (more than 10000)";

// Adds the pairs of `text` to `out`; a pair that does not decode is skipped and the first
// such failure is returned. Past kMaxFormFields pairs the rest is dropped with an error,
// so a small body of many empty pairs cannot cost much time or memory.
base::Error parseQueryInto(std::string_view text, Values& out) {
  base::Error first;
  std::size_t pairs = 0;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    // The last pair has no "&" behind it; emptying `text` then ends the loop.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    // Blank stretches such as "&&&" were skipped above and do not count, but pairs that fail to
    // decode do. Pair 10,000 is still added; pair 10,001 returns this error in place of any
    // earlier decoding failure, and ParseForm recognises it by its text.
    if (++pairs > kMaxFormFields) return base::Error(kTooManyFields);
    std::size_t eq = pair.find('=');
    auto key = decodeFormComponent(pair.substr(0, eq));
    auto value = decodeFormComponent(eq == std::string_view::npos ? std::string_view()
                                                                  : pair.substr(eq + 1));
    if (!key || !value) {
      if (!first) first = !key ? key.error() : value.error();
      continue;
    }
    out.Add(*key, *value);
  }
  return first;
}

// Parameters are cut off and case is folded, so "Text/HTML; charset=x" compares as "text/html".
std::string mediaType(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  return detail::ToLowerAscii(detail::TrimSpace(type));
}

constexpr std::uint64_t kMaxFormBody = 10 << 20;

}  // namespace

// Any failure discards the pairs already decoded, unlike Request::Query, which keeps them.
base::Result<Values> ParseQuery(std::string_view text) {
  Values out;
  if (base::Error err = parseQueryInto(text, out)) return err;
  return out;
}

// ---- Body

Body::Body(std::string bytes) : memory_(std::move(bytes)), size_(memory_.size()) {}

// `size` is the limit for reads and must not exceed what the file holds, or Read reports an
// unexpected end. Reading starts at file offset 0, wherever the descriptor's own position is.
Body::Body(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

// The source is left with descriptor -1 and size 0: its destructor closes nothing, and it reads as
// an empty body.
Body::Body(Body&& other) noexcept
    : memory_(std::move(other.memory_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)),
      offset_(std::exchange(other.offset_, 0)) {}

Body& Body::operator=(Body&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak if it were merely overwritten. The self-assignment check above
    // keeps this from closing the descriptor that is about to be kept.
    if (fd_ >= 0) ::close(fd_);
    memory_ = std::move(other.memory_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
    offset_ = std::exchange(other.offset_, 0);
  }
  return *this;
}

Body::~Body() {
  if (fd_ >= 0) ::close(fd_);
}

// May return fewer bytes than asked for, so callers loop as ReadAll does. `offset_` never passes
// `size_`, which keeps the subtraction from wrapping: with size 10 and offset 8, a request for 4
// is cut to 2.
base::Result<std::size_t> Body::Read(char* buf, std::size_t n) {
  std::uint64_t left = size_ - offset_;
  if (n > left) n = static_cast<std::size_t>(left);
  if (n == 0) return std::size_t{0};
  if (fd_ < 0) {
    std::memcpy(buf, memory_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  for (;;) {
    // The offset is passed explicitly, so the descriptor's own file position is neither used nor
    // moved.
    ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return base::Error(std::string("http: reading request body: ") + std::strerror(errno));
    // The file ended before the promised size. Returning 0 here would make ReadAll loop forever.
    if (got == 0) return base::Error("http: reading request body: unexpected end of file");
    offset_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
}

// Starts at the current offset and consumes the body, so a second call returns an empty string.
base::Result<std::string> Body::ReadAll() {
  std::string out;
  out.resize(static_cast<std::size_t>(size_ - offset_));
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = Read(out.data() + done, out.size() - done);
    if (!n) return n.error();
    done += *n;
  }
  return out;
}

// ---- uploaded files

base::Result<std::string> UploadedFile::ReadAll() const {
  if (!temp_) return memory_;
  std::ifstream in(*temp_, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  // A file that cannot be opened leaves `in` failed without end-of-file and is reported here. An
  // empty file sets the fail bit on `content` only and yields "".
  if (!in && !in.eof()) return base::Error("http: reading uploaded file " + *temp_ + " failed");
  return std::move(content).str();
}

const std::string& UploadedFile::TempPath() const {
  static const std::string kNone;
  return temp_ ? *temp_ : kNone;
}

// Content lives in one place at a time, and a set `temp_` decides where ReadAll looks, so each
// setter clears the other holder. Neither touches Size, which the caller fills in.
void UploadedFile::SetMemory(std::string bytes) {
  memory_ = std::move(bytes);
  temp_.reset();
}

void UploadedFile::SetTempFile(std::shared_ptr<const std::string> removedOnRelease) {
  memory_.clear();
  temp_ = std::move(removedOnRelease);
}

// The pointer refers into `Files` and is invalid once that vector is changed.
const UploadedFile* MultipartForm::File(std::string_view field) const {
  for (const auto& f : Files) {
    if (f.FieldName == field) return &f;
  }
  return nullptr;
}

// ---- cookies

std::string Cookie::String() const {
  std::string out = Name + "=";
  std::string value;
  // Bytes that are not allowed are dropped rather than escaped, so the value sent can be shorter
  // than Value.
  for (char c : Value) {
    if (detail::IsCookieValueByte(c) || c == ' ' || c == ',') value.push_back(c);
  }
  // A blank or comma is allowed only inside a quoted value.
  if (value.find_first_of(" ,") != std::string::npos) value = "\"" + value + "\"";
  out += value;
  // Dropping ";" and control bytes keeps an attribute value from starting another attribute or
  // header line: Path "/a;b" is written as "; Path=/ab".
  auto attr = [&](std::string_view name, std::string_view v) {
    std::string clean;
    for (char c : v) {
      if (c != ';' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean.push_back(c);
    }
    out.append("; ").append(name).append("=").append(clean);
  };
  if (!Path.empty()) attr("Path", Path);
  if (!Domain.empty()) attr("Domain", Domain);
  if (!Expires.IsZero()) out += "; Expires=" + detail::HTTPDate(Expires.UnixSeconds());
  if (MaxAge > 0) out += "; Max-Age=" + std::to_string(MaxAge);
  if (MaxAge < 0) out += "; Max-Age=0";
  if (HttpOnly) out += "; HttpOnly";
  if (Secure) out += "; Secure";
  switch (SameSite) {
    case SameSiteMode::kUnset:
      break;
    case SameSiteMode::kLax:
      out += "; SameSite=Lax";
      break;
    case SameSiteMode::kStrict:
      out += "; SameSite=Strict";
      break;
    case SameSiteMode::kNone:
      out += "; SameSite=None";
      break;
  }
  return out;
}

void SetCookie(ResponseWriter& w, const Cookie& cookie) {
  if (!detail::IsToken(cookie.Name)) return;
  // Add, not Set: every cookie needs its own header field, and Set would remove the cookies added
  // before.
  w.Header().Add("Set-Cookie", cookie.String());
}

// ---- Request

Request::Request(Request&& other) noexcept = default;

// Members are moved one by one, so a field added to Request must be added here too; the defaulted
// move constructor picks it up by itself. The cleanups of the request being replaced run first,
// last registered first.
Request& Request::operator=(Request&& other) noexcept {
  if (this != &other) {
    for (auto it = cleanups_.rbegin(); it != cleanups_.rend(); ++it) (*it)();
    method_ = std::move(other.method_);
    target_ = std::move(other.target_);
    rawPath_ = std::move(other.rawPath_);
    path_ = std::move(other.path_);
    rawQuery_ = std::move(other.rawQuery_);
    user_ = std::move(other.user_);
    proto_ = std::move(other.proto_);
    remoteAddr_ = std::move(other.remoteAddr_);
    tls_ = other.tls_;
    header_ = std::move(other.header_);
    body_ = std::move(other.body_);
    query_ = std::move(other.query_);
    pathValues_ = std::move(other.pathValues_);
    state_ = std::move(other.state_);
    // The source must end up with an empty list, or its destructor would run the same cleanups a
    // second time.
    cleanups_ = std::exchange(other.cleanups_, {});
    formError_ = std::move(other.formError_);
    postForm_ = std::move(other.postForm_);
    form_ = std::move(other.form_);
    multipartError_ = std::move(other.multipartError_);
    multipart_ = std::move(other.multipart_);
    formTooLarge_ = other.formTooLarge_;
  }
  return *this;
}

Request::~Request() {
  // State may hold objects whose destructors expect the request's resources; the cleanups
  // run after it is gone.
  state_.clear();
  // Gives up this request's share of any temporary files before the cleanups run; a copied
  // UploadedFile keeps its own share.
  multipart_.reset();
  for (auto it = cleanups_.rbegin(); it != cleanups_.rend(); ++it) (*it)();
}

base::Result<Request> Request::Make(std::string method, std::string target, std::string body) {
  Request r;
  r.method_ = std::move(method);
  r.target_ = std::move(target);
  // A view of the member, not of the parameter, which has been moved from.
  std::string_view t = r.target_;
  if (t == "*") {
    r.rawPath_ = r.path_ = "*";
  } else if (!t.empty() && t.front() == '/') {
    // "/a%20b?x=1" gives raw path "/a%20b", raw query "x=1" and, after decoding below, path "/a
    // b". Escapes in the query are not checked here.
    std::size_t q = t.find('?');
    r.rawPath_ = std::string(t.substr(0, q));
    if (q != std::string_view::npos) r.rawQuery_ = std::string(t.substr(q + 1));
  } else {
    auto url = boost::urls::parse_absolute_uri(t);
    if (!url) return base::Error("malformed request target " + text::Quote(t));
    if (url->has_userinfo()) r.user_ = url->user();
    r.rawPath_ = std::string(url->encoded_path());
    if (r.rawPath_.empty()) r.rawPath_ = "/";
    r.rawQuery_ = std::string(url->encoded_query());
  }
  // Only "*" has set the path already. Decoding turns "%2F" into "/", so code that must tell the
  // two apart needs RawPath.
  if (r.path_.empty()) {
    auto pct = boost::urls::make_pct_string_view(r.rawPath_);
    if (!pct) return base::Error("malformed request target " + text::Quote(t));
    r.path_ = pct->decode();
  }
  r.body_ = Body(std::move(body));
  return r;
}

// Parses on the first call and changes the cache although the method is const, so two threads must
// not make that first call at once. Parse errors are ignored.
const Values& Request::Query() const {
  if (!query_) {
    query_.emplace();
    (void)parseQueryInto(rawQuery_, *query_);
  }
  return *query_;
}

// The view points into the stored value and does not outlive a later SetPathValue for the same
// name.
std::string_view Request::PathValue(std::string_view name) const {
  for (const auto& [k, v] : pathValues_) {
    if (k == name) return v;
  }
  return {};
}

void Request::SetPathValue(std::string_view name, std::string_view value) {
  for (auto& [k, v] : pathValues_) {
    if (k == name) {
      v = value;
      return;
    }
  }
  pathValues_.emplace_back(std::string(name), std::string(value));
}

void Request::OnEnd(std::function<void()> cleanup) { cleanups_.push_back(std::move(cleanup)); }

std::optional<Cookie> Request::GetCookie(std::string_view name) const {
  for (const auto& line : header_.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      std::size_t semi = rest.find(';');
      std::string_view pair = detail::TrimSpace(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      std::size_t eq = pair.find('=');
      // Cookie names are matched exactly, including case, unlike header names.
      if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
      std::string_view value = pair.substr(eq + 1);
      // The length check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      bool valid = detail::IsToken(name);
      for (char c : value) valid = valid && detail::IsCookieValueByte(c);
      // An invalid value does not end the search; a later cookie of the same name can still be
      // returned.
      if (!valid) continue;
      Cookie c;
      c.Name = std::string(name);
      c.Value = std::string(value);
      return c;
    }
  }
  return std::nullopt;
}

base::Error Request::ParseForm() {
  if (formError_) return *formError_;
  // Set before any work, with an empty error meaning success. Its presence marks the form as
  // parsed, so the body, which can be read only once, is not read again.
  formError_.emplace();
  if (mediaType(header_.Get("Content-Type")) == "application/x-www-form-urlencoded") {
    if (body_.Size() > kMaxFormBody) {
      formError_ = base::Error("http: form body too large (more than 10 MiB)");
    } else if (auto text = body_.ReadAll(); !text) {
      formError_ = text.error();
    } else if (base::Error err = parseQueryInto(*text, postForm_)) {
      formError_ = err;
    }
    // Too many fields counts as too large as well, and is told apart from other parse errors by
    // comparing the message with the shared constant.
    formTooLarge_ = body_.Size() > kMaxFormBody || formError_->Message() == kTooManyFields;
  }
  return *formError_;
}

const Values& Request::PostForm() {
  (void)ParseForm();
  return postForm_;
}

const Values& Request::Form() {
  (void)ParseForm();
  // Body values go in first, so they win in Get: body "a=1" with query "a=2&b=3" gives a = 1, 2
  // and b = 3.
  if (!form_) {
    form_ = postForm_;
    form_->Merge(Query());
  }
  return *form_;
}

std::string Request::FormValue(std::string_view key) {
  // Either member being set means a multipart parse has already succeeded or failed, and it is not
  // tried again.
  if (!multipart_ && !multipartError_ &&
      mediaType(header_.Get("Content-Type")) == "multipart/form-data") {
    (void)ParseMultipartForm(32 << 20);
  }
  // Looked up in place: a large form is not copied for one value.
  (void)ParseForm();
  const auto& posted = postForm_.All(key);
  // The query is used only when the body lacks the key altogether. A posted "a=" therefore returns
  // "" even if the query has "a=5".
  return posted.empty() ? Query().Get(key) : posted.front();
}

// ---- replies

AbortConnection::AbortConnection(const std::string& text)
    : std::runtime_error(text), trace_(base::StackTrace()) {}

std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

void Error(ResponseWriter& w, std::string_view text, int status) {
  // A length set earlier for another body would not match the text written here.
  w.Header().Del("Content-Length");
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body.push_back('\n');
  w.Write(body);
}

void Redirect(ResponseWriter& w, const Request& r, std::string_view target, int status) {
  Redirect(w, r.Method(), target, status);
}

void Redirect(ResponseWriter& w, std::string_view method, std::string_view target, int status) {
  std::string location;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // "%" passes unchanged, so targets that are already encoded are not encoded twice. The byte is
  // taken as unsigned so that its upper half is a valid index: 0xE9 becomes "%E9".
  for (char c : target) {
    auto b = static_cast<unsigned char>(c);
    // Non-ASCII bytes, control bytes that could split the header, and the backslash that
    // browsers read as a slash ("/\evil.test" would leave the site) are escaped.
    if (b >= 0x80 || b < 0x20 || b == 0x7f || c == '\\') {
      location.push_back('%');
      location.push_back(kHex[b >> 4]);
      location.push_back(kHex[b & 15]);
    } else {
      location.push_back(c);
    }
  }
  w.Header().Set("Location", location);
  // Other methods, HEAD included, get the status and Location without a body.
  if (method == "GET") {
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(status);
    // The location may still contain quotes or angle brackets, which must not break out of the
    // attribute.
    w.Write("<a href=\"" + text::HTMLEscape(location) + "\">" + std::string(StatusText(status)) +
            "</a>.\n\n");
    return;
  }
  w.WriteHeader(status);
}

}  // namespace http
