/*
 * Produces and checks two signed text formats, tokens and cookies, on a shared base of strict
 * base64url and HMAC-SHA256. Both directions compute the MAC over the exact text that travels, so
 * a checker never has to rebuild the writer's JSON or payload. The checkers work in a fixed order:
 * split the text, compare the MAC, and only then parse the claims or session values. Failures
 * inside the helpers come back as an empty optional or a null pointer, which the public functions
 * turn into error results.
 */
#include "lib/session/session.h"

#include <array>
#include <charconv>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <tuple>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>
#include <boost/json.hpp>

namespace session {
namespace {

// base64url is written by hand: OpenSSL only offers the standard alphabet, and its
// decoder skips blanks, whereas these decoders must refuse anything but the canonical
// characters and padding.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Three bytes become four digits. A remainder of one byte gives two digits and a remainder of two
// gives three; with `pad`, "=" fills the group up to four.
std::string base64url(std::string_view bytes, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing low bytes count as zero, so the last digit of a short group carries zero bits at
    // its end.
    std::uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kAlphabet[(n >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

// The value 0 to 63 of a digit, or -1 for any other character, "=" included.
int digitOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Decodes base64url, with padding required (`padded`) or refused.
std::optional<std::string> unbase64url(std::string_view text, bool padded) {
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two "=" are taken off. A third one stays in the text and is refused by digitOf.
    std::size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    text.remove_suffix(pads);
  }
  // One leftover digit holds only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t n = 0;
  int bits = 0;
  for (char c : text) {
    int d = digitOf(c);
    if (d < 0) return std::nullopt;
    // Old high bits may fall off the top of n: fewer than 8 bits are pending before each digit,
    // and the mask below picks out only the current byte.
    n = n << 6 | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((n >> bits) & 0xFF);
    }
  }
  return out;
}

// Setting up an HMAC (fetching the algorithms, hashing the key) costs far more in
// OpenSSL 3 than MACing a cookie, so each thread keeps a keyed context per key and
// copies it for every MAC. The few keys a process uses bound the cache.
using MacCtx = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

// Returns a context that the cache still owns. Callers must duplicate it, not update or free it,
// and must not keep it past the next call on this thread, which may clear the cache. Null means
// that OpenSSL failed; a failed setup is not cached.
EVP_MAC_CTX* keyedContext(std::string_view key) {
  // One map per thread means that no lock is needed. The transparent comparator lets find take a
  // string_view without building a string.
  thread_local std::map<std::string, MacCtx, std::less<>> contexts;
  if (auto it = contexts.find(key); it != contexts.end()) return it->second.get();
  // Fetched once for the whole process and never freed. If that one fetch fails, each later call
  // with an uncached key fails too.
  static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!hmac) return nullptr;
  MacCtx ctx(EVP_MAC_CTX_new(hmac), EVP_MAC_CTX_free);
  // A writable array, because the OSSL_PARAM constructor takes a non-const char pointer; the
  // length 0 passed below makes it measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                         OSSL_PARAM_construct_end()};
  // OpenSSL wants a non-null key pointer even for an empty key.
  static const unsigned char kEmpty = 0;
  const auto* k = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  if (!ctx || !EVP_MAC_init(ctx.get(), k, key.size(), params)) return nullptr;
  // Clearing before the insertion keeps at most eight contexts and leaves the returned pointer,
  // which belongs to the new entry, valid.
  if (contexts.size() >= 8) contexts.clear();
  return contexts.emplace(std::string(key), std::move(ctx)).first->second.get();
}

std::optional<std::string> hmacSha256(std::string_view key, std::string_view data) {
  EVP_MAC_CTX* keyed = keyedContext(key);
  if (!keyed) return std::nullopt;
  // Updating and finalising use up a context, so they work on a copy and the cached one stays
  // freshly keyed.
  MacCtx ctx(EVP_MAC_CTX_dup(keyed), EVP_MAC_CTX_free);
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  std::size_t length = 0;
  if (!ctx ||
      !EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()),
                      data.size()) ||
      !EVP_MAC_final(ctx.get(), mac.data(), &length, mac.size()))
    return std::nullopt;
  // The result is the 32 raw bytes, not hex, and may contain any byte value, including NUL and
  // "|".
  return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

// Sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both. That early exit
// reveals only the length, and an HMAC-SHA256 result has a fixed one.
bool equalConstantTime(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The whole text must be one number: "12x", an empty text, a leading blank or "+" and a value
// beyond 64 bits all give no result. A leading "-" is accepted.
std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t n = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return n;
}

// ---- tokens ----

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

// Decodes one token segment; bad base64url, bad JSON and JSON that is not an object all give the
// same empty result.
std::optional<boost::json::object> jsonObject(std::string_view segment) {
  std::optional<std::string> bytes = unbase64url(segment, false);
  if (!bytes) return std::nullopt;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*bytes, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

// Absent also covers an explicit null. `out` is written only for Present.
enum class Number { Absent, Invalid, Present };

// A time claim as whole Unix seconds; fractions are cut off, out-of-range values clamped.
Number timeClaim(const boost::json::object& claims, std::string_view name, std::int64_t& out) {
  const boost::json::value* v = claims.if_contains(name);
  if (!v || v->is_null()) return Number::Absent;
  if (v->is_int64()) {
    out = v->get_int64();
  } else if (v->is_uint64()) {
    // The parser uses the unsigned kind only for integers too large for int64, so clamping to the
    // maximum is right for each of them.
    out = std::numeric_limits<std::int64_t>::max();
  } else if (v->is_double()) {
    double d = v->get_double();
    // Only NaN differs from itself. It has to go before the comparisons below, which would all be
    // false and let it reach the cast.
    if (d != d) return Number::Invalid;
    // Converting a double outside the int64 range is undefined. The limit 9.2e18 lies just under
    // 2^63, about 9.223e18, so whatever reaches the cast fits; 1.9 becomes 1.
    out = d >= 9.2e18    ? std::numeric_limits<std::int64_t>::max()
          : d <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                         : static_cast<std::int64_t>(d);
  } else {
    return Number::Invalid;
  }
  return Number::Present;
}

// ---- cookies ----

std::string serialize(const Session& session) {
  std::string out;
  for (const auto& [key, value] : session.Values)
    out += fmt::format("{}:{}{}:{}", key.size(), key, value.size(), value);
  return out;
}

// Takes one "<length>:<bytes>" field off the front of `in`: from "5:token3:abc" it returns "token"
// and leaves "3:abc". The result is a view into the caller's buffer.
std::optional<std::string_view> lengthPrefixed(std::string_view& in) {
  std::size_t colon = in.find(':');
  // Nineteen digits stay below 10^19, which fits in 64 unsigned bits, so the sum below cannot
  // overflow.
  if (colon == 0 || colon == std::string_view::npos || colon > 19) return std::nullopt;
  std::size_t length = 0;
  for (char c : in.substr(0, colon)) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  in.remove_prefix(colon + 1);
  // Without this check substr would quietly shorten the field and accept a truncated payload.
  if (length > in.size()) return std::nullopt;
  std::string_view field = in.substr(0, length);
  in.remove_prefix(length);
  return field;
}

// Reads key and value fields in turn until the input is used up. Empty input is a valid empty
// session, a key without a value fails the whole payload, and a repeated key keeps its last value.
std::optional<Session> deserialize(std::string_view in) {
  Session session;
  while (!in.empty()) {
    std::optional<std::string_view> key = lengthPrefixed(in);
    if (!key) return std::nullopt;
    std::optional<std::string_view> value = lengthPrefixed(in);
    if (!value) return std::nullopt;
    // Copies both views, since the buffer they point into does not outlive the caller.
    session.Values[std::string(*key)] = *value;
  }
  return session;
}

}  // namespace

base::Result<std::string> Sign(const Claims& claims, std::string_view key) {
  // Doubled braces are literal braces in the format. Only the name can hold characters that need
  // escaping, so it alone goes through the JSON serializer, which also adds its quotes.
  std::string body = fmt::format(R"({{"admin":{},"exp":{},"name":{}}})", claims.Admin, claims.Exp,
                                 boost::json::serialize(boost::json::string(claims.Name)));
  std::string signingInput = base64url(kHeader, false) + "." + base64url(body, false);
  std::optional<std::string> mac = hmacSha256(key, signingInput);
  if (!mac) return base::Error("token: signing failed");
  return signingInput + "." + base64url(*mac, false);
}

base::Result<Claims> Verify(std::string_view token, std::string_view key, base::Time now) {
  std::size_t first = token.find('.');
  // When there is no first dot, the search must be skipped: npos + 1 wraps to 0 and would start
  // over at the beginning.
  std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return base::Error("token: malformed: not three segments joined by \".\"");
  std::string_view headerText = token.substr(0, first);
  std::string_view claimsText = token.substr(first + 1, second - first - 1);

  std::optional<boost::json::object> header = jsonObject(headerText);
  if (!header) return base::Error("token: malformed header");
  // The algorithm is fixed by this code, not chosen by the token; other header members, such as
  // "typ", are not looked at.
  const boost::json::value* alg = header->if_contains("alg");
  if (!alg || !alg->is_string() || alg->get_string() != "HS256")
    return base::Error("token: signing algorithm is not HS256");

  std::optional<std::string> signature = unbase64url(token.substr(second + 1), false);
  if (!signature) return base::Error("token: malformed signature");
  // The MAC covers the first two segments as received, so key order and spacing inside the JSON
  // make no difference.
  std::optional<std::string> expected = hmacSha256(key, token.substr(0, second));
  if (!expected || !equalConstantTime(*signature, *expected))
    return base::Error("token: signature is invalid");

  std::optional<boost::json::object> body = jsonObject(claimsText);
  if (!body) return base::Error("token: malformed claims");
  Claims claims;
  std::int64_t seconds = now.UnixSeconds();
  std::int64_t t = 0;
  switch (timeClaim(*body, "exp", t)) {
    case Number::Invalid:
      return base::Error("token: claim \"exp\" is not a number");
    case Number::Present:
      // Zero means no expiry. The second named by the claim still counts: at 1000 an "exp" of 1000
      // passes and 999 has expired.
      if (t != 0 && t < seconds) return base::Error("token: expired");
      claims.Exp = t;
      break;
    case Number::Absent:
      break;
  }
  // Both claims follow one rule, so each row pairs a name with the field to fill and the error to
  // give. Unlike "exp", zero has no special case here, though it passes for any current time after
  // 1970.
  for (auto [name, slot, failure] :
       {std::tuple{"iat", &claims.Iat, "token: used before it was issued"},
        std::tuple{"nbf", &claims.Nbf, "token: not valid yet"}}) {
    switch (timeClaim(*body, name, t)) {
      case Number::Invalid:
        return base::Error(fmt::format("token: claim \"{}\" is not a number", name));
      case Number::Present:
        if (t > seconds) return base::Error(failure);
        *slot = t;
        break;
      case Number::Absent:
        break;
    }
  }
  // The other claims are informative; a value of another type is left out, not refused.
  if (const boost::json::value* v = body->if_contains("admin"); v && v->is_bool())
    claims.Admin = v->get_bool();
  if (const boost::json::value* v = body->if_contains("name"); v && v->is_string())
    claims.Name = v->get_string();
  return claims;
}

// Expires and Max-Age state the same lifetime, one as a date and one as seconds. An empty SameSite
// leaves that attribute out.
std::string Cookie::String() const {
  std::time_t t = static_cast<std::time_t>(Expires.UnixSeconds());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char date[64];
  // The day and month names come from the C library's locale; the header needs the English ones,
  // which the default "C" locale gives.
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  std::string out =
      fmt::format("{}={}; Path={}; Expires={}; Max-Age={}", Name, Value, Path, date, MaxAge);
  if (HttpOnly) out += "; HttpOnly";
  if (!SameSite.empty()) out += "; SameSite=" + SameSite;
  return out;
}

base::Result<std::string> CookieStore::Encode(std::string_view name, const Session& session,
                                              base::Time now) const {
  // The payload is encoded before it is joined, so it cannot contain the "|" that separates the
  // parts.
  std::string payload = base64url(serialize(session), true);
  std::string stamp = std::to_string(now.UnixSeconds());
  // The name is part of the MAC but not of the value, so a value issued for one cookie name fails
  // under another.
  std::optional<std::string> mac = hmacSha256(key_, fmt::format("{}|{}|{}", name, stamp, payload));
  if (!mac) return base::Error("session: signing the cookie failed");
  // The payload is now encoded twice and grows by about 16/9. For example, 900 serialized bytes
  // give 1200, and with a ten-digit stamp, two bars and the MAC 1244, which encode to 1660
  // characters.
  std::string value = base64url(stamp + "|" + payload + "|" + *mac, true);
  if (value.size() > kMaxCookieLength)
    return base::Error(
        fmt::format("session: the encoded cookie value is {} characters long, over {}",
                    value.size(), kMaxCookieLength));
  return value;
}

base::Result<Cookie> CookieStore::Write(std::string_view name, const Session& session,
                                        base::Time now, std::int64_t maxAge) const {
  base::Result<std::string> value = Encode(name, session, now);
  if (!value) return value.error();
  Cookie cookie;
  cookie.Name = name;
  cookie.Value = std::move(*value);
  cookie.MaxAge = maxAge;
  // Derived from the same `now` that Encode stamped into the value, so date, Max-Age and signed
  // timestamp agree.
  cookie.Expires = base::Time::FromUnix(now.UnixSeconds() + maxAge);
  return cookie;
}

base::Result<Session> CookieStore::Decode(std::string_view name, std::string_view value,
                                          base::Time now, std::int64_t maxAge) const {
  // Checked before decoding, so an overlong value costs no decoding or hashing.
  if (value.size() > kMaxCookieLength)
    return base::Error(
        fmt::format("session: the cookie value is longer than {} characters", kMaxCookieLength));
  std::optional<std::string> decoded = unbase64url(value, true);
  if (!decoded) return base::Error("session: the cookie value is not valid base64url");
  std::string_view parts = *decoded;
  std::size_t first = parts.find('|');
  // Only the first two bars separate parts. The MAC is raw bytes and may itself contain a "|", so
  // further bars must not be refused.
  std::size_t second = first == std::string_view::npos ? first : parts.find('|', first + 1);
  if (second == std::string_view::npos)
    return base::Error("session: the cookie value is not valid: it does not have three parts");
  std::string_view stamp = parts.substr(0, first);
  std::string_view payload = parts.substr(first + 1, second - first - 1);
  std::optional<std::string> expected =
      hmacSha256(key_, fmt::format("{}|{}|{}", name, stamp, payload));
  if (!expected || !equalConstantTime(parts.substr(second + 1), *expected))
    return base::Error("session: the cookie value is not valid: its signature does not match");
  // Parsed only after the MAC has matched, so the number is one that a holder of the key wrote.
  std::optional<std::int64_t> created = decimal(stamp);
  if (!created) return base::Error("session: the cookie timestamp is not a number");
  // The limit is inclusive: with `now` at 2593000 and the default age of 2592000, a stamp of 1000
  // is accepted and 999 is not.
  if (*created < now.UnixSeconds() - maxAge)
    return base::Error("session: the cookie timestamp has expired");
  std::optional<std::string> bytes = unbase64url(payload, true);
  // A payload that fails to decode and one that fails to parse end in the same error.
  std::optional<Session> session = bytes ? deserialize(*bytes) : std::nullopt;
  if (!session) return base::Error("session: the cookie payload is not valid");
  return std::move(*session);
}

bool EqualSecrets(std::string_view a, std::string_view b) {
  // Both digests have 32 bytes whatever the inputs' lengths, so no early length check is needed as
  // in equalConstantTime.
  unsigned char da[SHA256_DIGEST_LENGTH], db[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
  return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

}  // namespace session
