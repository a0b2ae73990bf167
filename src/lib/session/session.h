// The signed session cookie and the HS256 JSON Web Tokens it carries. Both are plain
// codecs: time is passed in (callers read base::Now()), and nothing here knows HTTP.
//
//   session::CookieStore store(sessionKey);
//   base::Result<session::Session> s = store.Decode("login-session", cookieValue, now);
//   s->Values["token"] = *session::Sign({.Admin = true, .Exp = exp, .Name = "admin"}, key);
//   base::Result<session::Cookie> c = store.Write("login-session", *s, now);
//   setCookieHeader(c->String());
//
//   base::Result<session::Claims> claims = session::Verify(token, signingKey, now);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace session {

// ---- Tokens ---------------------------------------------------------------------------

// The claims a login token carries ("admin", "exp", "name"), plus the optional time
// claims a verified token may hold. Times are Unix seconds.
struct Claims {
  bool Admin = false;
  std::int64_t Exp = 0;
  std::string Name;
  std::optional<std::int64_t> Iat;  // read by Verify only; Sign never writes it
  std::optional<std::int64_t> Nbf;  // likewise
};

// The compact token: base64url (no padding) of {"alg":"HS256","typ":"JWT"}, ".", of
// {"admin":...,"exp":...,"name":...} (keys ascending, no blanks), ".", and of the
// HMAC-SHA256 of the first two parts joined by ".".
base::Result<std::string> Sign(const Claims& claims, std::string_view key);

// Checks a compact token: three base64url segments, header "alg" exactly "HS256", the
// signature (constant-time), and at `now` an "exp" (when present and not 0) not before
// now, an "iat" and an "nbf" not after now. Returns its claims; missing ones stay empty.
base::Result<Claims> Verify(std::string_view token, std::string_view key, base::Time now);

// True when two secrets (a submitted password and the configured one) are equal. The
// time taken depends on neither where they differ nor their lengths: their SHA-256
// digests are compared with CRYPTO_memcmp.
bool EqualSecrets(std::string_view a, std::string_view b);

// ---- Cookies --------------------------------------------------------------------------

// Lifetime of a written cookie and oldest accepted cookie timestamp: 30 days.
inline constexpr std::int64_t kMaxAgeSeconds = 2592000;
// Longest encoded cookie value that is written or read.
inline constexpr std::size_t kMaxCookieLength = 4096;

// A session's values: text keys, byte-string values.
struct Session {
  std::map<std::string, std::string> Values;
};

// A cookie to set, with the attributes every session cookie carries.
struct Cookie {
  std::string Name;
  std::string Value;
  std::string Path = "/";
  std::int64_t MaxAge = kMaxAgeSeconds;
  base::Time Expires;  // now + 30 days
  bool HttpOnly = true;
  std::string SameSite = "Lax";

  // The Set-Cookie header value:
  // "name=value; Path=/; Expires=Mon, 02 Jan 2006 15:04:05 GMT; Max-Age=2592000;
  //  HttpOnly; SameSite=Lax".
  std::string String() const;
};

// Encodes and verifies session cookies with one HMAC-SHA256 key. Read-only after
// construction, so one store may be shared by every thread.
//
// Value layout: base64url-with-padding(T "|" P "|" MAC), where P is the base64url
// (padded) serialization of the values, T the Unix seconds as decimal text, and MAC the
// 32-byte HMAC-SHA256 of name "|" T "|" P. The serialization is, for each value in key
// order, "<key length>:<key><value length>:<value>" with decimal lengths; it never
// changes, so cookies stay valid across restarts and across processes sharing the key.
class CookieStore {
 public:
  explicit CookieStore(std::string key) : key_(std::move(key)) {}

  // The cookie value for `session` under `name` at `now`; fails when longer than
  // kMaxCookieLength.
  base::Result<std::string> Encode(std::string_view name, const Session& session,
                                   base::Time now) const;
  // The cookie to set for `session`: the encoded value plus the standard attributes,
  // living `maxAge` seconds.
  base::Result<Cookie> Write(std::string_view name, const Session& session, base::Time now,
                             std::int64_t maxAge = kMaxAgeSeconds) const;
  // The session held in a cookie value, or why it was rejected (too long, not base64url,
  // malformed, bad signature, bad timestamp or one older than `maxAge` seconds, bad
  // payload). A caller without a cookie uses an empty Session.
  base::Result<Session> Decode(std::string_view name, std::string_view value, base::Time now,
                               std::int64_t maxAge = kMaxAgeSeconds) const;

 private:
  std::string key_;
};

}  // namespace session
