/*
 * Checks two signed formats against a fixed clock: a three-segment token made by Sign and read by
 * Verify, and a cookie value made and read by a CookieStore. Local base64 and HMAC helpers build
 * the expected and the damaged inputs apart from the code under test. The refusal tables compare
 * exact messages, so an input meant to break a late rule is correctly signed to get past the
 * earlier checks. The current time is an argument of the calls that need it, which lets limits be
 * tested to the second.
 */
#include "lib/session/session.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

constexpr std::int64_t kNow = 1700000000;
const base::Time now = base::Time::FromUnix(kNow);
constexpr std::string_view kSigningKey = "signing-key";
constexpr std::string_view kSessionKey = "session-key";

// Independent encoders, so that the tests pin the wire format rather than echo the code.
std::string base64url(std::string_view bytes, bool pad) {
  // EVP_EncodeBlock writes four characters per started group of three bytes and then a NUL, hence
  // the extra byte: 5 bytes need 4 * 2 + 1 = 9, and the returned length, 8, leaves the NUL out.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // Token segments are unpadded and cookie values padded. For empty text find_last_not_of gives
  // npos, and npos + 1 wraps to 0.
  if (!pad) out.erase(out.find_last_not_of('=') + 1);
  return out;
}
std::string unbase64(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  std::string out(s.size(), '\0');
  int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  // EVP_DecodeBlock counts the zero bytes that padding stands for, so they are taken off here:
  // "YWI=" decodes to 3 bytes, of which 2 are kept. Callers must pass padded, valid text, because
  // a failed decode returns a negative length.
  out.resize(static_cast<std::size_t>(n) - (s.ends_with("==") ? 2 : s.ends_with("=") ? 1 : 0));
  return out;
}
std::string hmac(std::string_view key, std::string_view data) {
  unsigned char mac[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &length);
  // The MAC is raw bytes and may contain a NUL, so the string is built with an explicit length.
  return std::string(reinterpret_cast<char*>(mac), length);
}

std::string token(std::string_view header, std::string_view claims,
                  std::string_view key = kSigningKey) {
  // The MAC covers the encoded header and claims with the dot between them, not the raw JSON.
  // Taking the claims as text lets a case sign input such as "[1]".
  std::string input = base64url(header, false) + "." + base64url(claims, false);
  return input + "." + base64url(hmac(key, input), false);
}
constexpr std::string_view kHS256 = R"({"alg":"HS256","typ":"JWT"})";

TEST(Token, SignGivesTheExactCompactForm) {
  base::Result<std::string> t =
      session::Sign({.Admin = true, .Exp = kNow, .Name = "admin"}, kSigningKey);
  ASSERT_TRUE(t) << t.error().Message();
  // The literal fixes the order of the claims, the lack of padding and the URL alphabet: the
  // signature holds both "-" and "_".
  EXPECT_EQ(*t,
            "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
            "eyJhZG1pbiI6dHJ1ZSwiZXhwIjoxNzAwMDAwMDAwLCJuYW1lIjoiYWRtaW4ifQ."
            "Og5sB8vq1K88UicQ7E3-FHSkJok_XYlzmDedOwHzjDI");
  // A name needing JSON escapes still yields claims that read back.
  base::Result<std::string> quoted =
      session::Sign({.Admin = true, .Exp = kNow, .Name = "a\"b\\c"}, kSigningKey);
  ASSERT_TRUE(quoted);
  base::Result<session::Claims> back = session::Verify(*quoted, kSigningKey, now);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Name, "a\"b\\c");
}

TEST(Token, VerifyAcceptsValidTokens) {
  struct Case {
    std::string claims;
    std::int64_t exp;
  };
  // A fractional exp is cut to whole seconds, so 1700000000.9 reads back as 1700000000, and an
  // absent or null exp becomes 0. An unknown claim such as extra is ignored, and an iat equal to
  // now passes.
  const std::vector<Case> cases = {
      {R"({"admin":true,"exp":1700086400,"name":"admin"})", 1700086400},
      {R"({"admin":true,"exp":1700000000,"name":"admin"})", 1700000000},  // expires this second
      {R"({"admin":true,"exp":0,"name":"admin"})", 0},                    // 0: no expiry
      {R"({"admin":true,"name":"admin"})", 0},
      {R"({"admin":true,"exp":1700000000.9,"name":"admin","iat":1700000000,"nbf":1699999999})",
       1700000000},
      {R"({"admin":true,"exp":null,"name":"admin","extra":[1]})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.claims);
    base::Result<session::Claims> claims =
        session::Verify(token(kHS256, c.claims), kSigningKey, now);
    ASSERT_TRUE(claims) << claims.error().Message();
    EXPECT_TRUE(claims->Admin);
    EXPECT_EQ(claims->Name, "admin");
    EXPECT_EQ(claims->Exp, c.exp);
  }
}

TEST(Token, VerifyRefuses) {
  const std::string good = token(kHS256, R"({"admin":true,"exp":1700086400,"name":"admin"})");
  const std::string headerPart = good.substr(0, good.find('.'));
  const std::string signature = good.substr(good.rfind('.') + 1);
  struct Case {
    const char* what;
    std::string token;
    std::string error;
  };
  // The HS512 case is signed with HMAC-SHA256 and the right key, so only its header can cause the
  // refusal. The "none" case ends in a dot and therefore has three segments, so it fails on the
  // algorithm and not on the form. Dropping 4 of the 43 signature characters leaves 39, which
  // still decode, to 29 bytes; that makes the signature invalid rather than malformed.
  const std::vector<Case> cases = {
      {"expired by one second", token(kHS256, R"({"admin":true,"exp":1699999999})"),
       "token: expired"},
      {"another algorithm", token(R"({"alg":"HS512","typ":"JWT"})", R"({"exp":1700086400})"),
       "token: signing algorithm is not HS256"},
      {"alg in another case", token(R"({"alg":"hs256"})", "{}"),
       "token: signing algorithm is not HS256"},
      {"no algorithm", base64url(R"({"alg":"none"})", false) + "." + base64url("{}", false) + ".",
       "token: signing algorithm is not HS256"},
      {"another key", token(kHS256, R"({"exp":1700086400})", "other-key"),
       "token: signature is invalid"},
      {"tampered claims",
       headerPart + "." + base64url(R"({"admin":true,"exp":1800000000,"name":"admin"})", false) +
           "." + signature,
       "token: signature is invalid"},
      {"truncated signature", good.substr(0, good.size() - 4), "token: signature is invalid"},
      {"two segments", good.substr(0, good.rfind('.')),
       R"(token: malformed: not three segments joined by ".")"},
      {"four segments", good + ".x", R"(token: malformed: not three segments joined by ".")"},
      {"empty", "", R"(token: malformed: not three segments joined by ".")"},
      {"header not base64url", "e+J9." + good.substr(good.find('.') + 1),
       "token: malformed header"},
      {"padded header", headerPart + "=." + good.substr(good.find('.') + 1),
       "token: malformed header"},
      {"header not JSON", base64url("alg", false) + good.substr(good.find('.')),
       "token: malformed header"},
      {"signature not base64url", good.substr(0, good.rfind('.')) + ".a*b",
       "token: malformed signature"},
      {"claims not an object", token(kHS256, "[1]"), "token: malformed claims"},
      {"issued in the future", token(kHS256, R"({"iat":1700000001})"),
       "token: used before it was issued"},
      {"not valid yet", token(kHS256, R"({"nbf":1700000001})"), "token: not valid yet"},
      {"exp of the wrong type", token(kHS256, R"({"exp":"1800000000"})"),
       R"(token: claim "exp" is not a number)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::Result<session::Claims> claims = session::Verify(c.token, kSigningKey, now);
    ASSERT_FALSE(claims);
    EXPECT_EQ(claims.error().Message(), c.error);
  }
}

const session::CookieStore store{std::string(kSessionKey)};

// A cookie value built by hand from its parts, signed with the store's key.
std::string forgeCookie(std::string_view stamp, std::string_view payload,
                        std::string_view name = "login-session") {
  // The cookie name goes into the MAC but not into the value, so a value moved to a cookie of
  // another name no longer matches. The payload ends up encoded twice, since the joined parts are
  // encoded again.
  std::string mac =
      hmac(kSessionKey, std::string(name) + "|" + std::string(stamp) + "|" + std::string(payload));
  return base64url(std::string(stamp) + "|" + std::string(payload) + "|" + mac, true);
}

TEST(Cookie, EncodesTheDocumentedLayout) {
  session::Session s;
  s.Values["token"] = "abc";
  base::Result<std::string> value = store.Encode("login-session", s, now);
  ASSERT_TRUE(value) << value.error().Message();
  // Pinned: cookies written by earlier builds and other processes must keep decoding.
  EXPECT_EQ(*value,
            "MTcwMDAwMDAwMHxOVHAwYjJ0bGJqTTZZV0pqfDbqOYxFSLaj4dM94qOFCnqOG9ohl_YcR0U8x69Hwnca");
  // Ties the forging helper to the pinned value, so that later cases built with it fail for their
  // intended reason. The parts take 10 + 1 + 16 + 1 + 32 = 60 bytes, which encode to 80
  // characters.
  EXPECT_EQ(*value, forgeCookie("1700000000", base64url("5:token3:abc", true)));
}

TEST(Cookie, RoundTrips) {
  // The first session stays empty. The others hold the separators "|" and ":", a NUL, a byte that
  // is not UTF-8 and a value that looks like a length prefix; length-prefixed entries must bring
  // them back unchanged.
  std::vector<session::Session> sessions(3);
  sessions[1].Values["token"] = "";
  sessions[2].Values["token"] = std::string("a|b:c\0\xff", 7);
  sessions[2].Values["other"] = "12:x";
  sessions[2].Values[""] = "empty key";
  for (const session::Session& s : sessions) {
    base::Result<std::string> value = store.Encode("login-session", s, now);
    ASSERT_TRUE(value) << value.error().Message();
    // Another store with the same key (another process, or after a restart) reads it.
    base::Result<session::Session> back =
        session::CookieStore(std::string(kSessionKey)).Decode("login-session", *value, now);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(back->Values, s.Values);
  }
}

TEST(Cookie, DecodeRefuses) {
  session::Session s;
  s.Values["token"] = "abc";
  const std::string good = *store.Encode("login-session", s, now);
  const std::string parts = unbase64(good);
  std::string tampered = parts;
  // Ten timestamp digits and a "|" come first, so the payload starts at index 11. Swapping in A or
  // B keeps it valid base64url, which leaves the signature as what fails.
  tampered[12] = tampered[12] == 'A' ? 'B' : 'A';  // inside P
  const std::string payload = base64url("5:token3:abc", true);
  struct Case {
    const char* what;
    std::string value;
    std::string error;
  };
  // The 4100 characters are a multiple of four and valid base64url, so only their number can be
  // refused. Values from forgeCookie carry a matching signature and thus reach the timestamp and
  // payload checks: "5:token9:abc" promises 9 bytes where 3 are left.
  const std::vector<Case> cases = {
      {"over 4096 characters", std::string(4100, 'A'),
       "session: the cookie value is longer than 4096 characters"},
      {"not base64url", good.substr(0, 8) + "+/" + good.substr(10),
       "session: the cookie value is not valid base64url"},
      {"padding missing",
       "MTcw"
       "MA",
       "session: the cookie value is not valid base64url"},
      {"one part", base64url("1700000000", true),
       "session: the cookie value is not valid: it does not have three parts"},
      {"two parts", base64url("1700000000|abc", true),
       "session: the cookie value is not valid: it does not have three parts"},
      {"another key", *session::CookieStore("other-key").Encode("login-session", s, now),
       "session: the cookie value is not valid: its signature does not match"},
      {"another cookie name", *store.Encode("other-session", s, now),
       "session: the cookie value is not valid: its signature does not match"},
      {"tampered payload", base64url(tampered, true),
       "session: the cookie value is not valid: its signature does not match"},
      {"timestamp not decimal", forgeCookie("17000x0000", payload),
       "session: the cookie timestamp is not a number"},
      {"older than 30 days",
       *store.Encode("login-session", s, base::Time::FromUnix(kNow - 2592001)),
       "session: the cookie timestamp has expired"},
      {"payload not base64url", forgeCookie("1700000000", "!!!!"),
       "session: the cookie payload is not valid"},
      {"payload cut short", forgeCookie("1700000000", base64url("5:token9:abc", true)),
       "session: the cookie payload is not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::Result<session::Session> got = store.Decode("login-session", c.value, now);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.error);
  }
  // Exactly 30 days old is still accepted.
  EXPECT_TRUE(store.Decode("login-session",
                           *store.Encode("login-session", s, base::Time::FromUnix(kNow - 2592000)),
                           now));
}

TEST(Cookie, EncodeRefusesOverLongValues) {
  session::Session s;
  s.Values["token"] = std::string(2200, 'x');  // 3996 characters: base64 twice grows it by 16/9
  EXPECT_TRUE(store.Encode("login-session", s, now));
  // The payload is 7 + 5 + 2400 = 2412 bytes and encodes to 3216; 44 more for timestamp,
  // separators and MAC make 3260, which encode to 4348.
  s.Values["token"] = std::string(2400, 'x');
  base::Result<std::string> value = store.Encode("login-session", s, now);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().Message(),
            "session: the encoded cookie value is 4348 characters long, over 4096");
  EXPECT_FALSE(store.Write("login-session", s, now));
}

TEST(Cookie, WriteCarriesTheSessionAttributes) {
  session::Session s;
  s.Values["token"] = "abc";
  base::Result<session::Cookie> cookie = store.Write("login-session", s, now);
  ASSERT_TRUE(cookie) << cookie.error().Message();
  // Expires lies 30 days after now, and Max-Age gives the same span, 30 * 86400 = 2592000 seconds.
  // It is the lifetime used when Write is given none.
  EXPECT_EQ(cookie->String(),
            "login-session=MTcwMDAwMDAwMHxOVHAwYjJ0bGJqTTZZV0pqfDbqOYxFSLaj4dM94qOFCnqOG9ohl_YcR0U8"
            "x69Hwnca; Path=/; Expires=Thu, 14 Dec 2023 22:13:20 GMT; Max-Age=2592000; HttpOnly; "
            "SameSite=Lax");
}

}  // namespace

TEST(Secrets, EqualOnlyWhenEveryByteAndTheLengthMatch) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL. The last pair differs only from the NUL onwards, so a
  // comparison that stopped there would call the two equal.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"plovu", "plovu", true},   {"", "", true},
      {"plovu", "plovx", false},  {"plovu", "Plovu", false},
      {"plovu", "plov", false},   {"plov", "plovu", false},
      {"", "plovu", false},       {"plo\0vu"s, "plo\0vu"s, true},
      {"plo\0vu"s, "plo"s, false}};
  for (const auto& [a, b, equal] : cases)
    EXPECT_EQ(session::EqualSecrets(a, b), equal) << a << " vs " << b;
}

TEST(Cookie, AShortLifetimeIsWrittenAndEnforced) {
  session::Session s;
  s.Values["text"] = "Saved";
  // The lifetime is given to Write, which derives the attributes from it, and again to Decode,
  // which holds it against the age of the timestamp. An age of 60 seconds is accepted and 61 is
  // refused.
  base::Result<session::Cookie> cookie = store.Write("orvane-notice", s, now, 60);
  ASSERT_TRUE(cookie) << cookie.error().Message();
  EXPECT_NE(cookie->String().find("; Max-Age=60;"), std::string::npos) << cookie->String();
  EXPECT_EQ(cookie->Expires.UnixSeconds(), kNow + 60);
  EXPECT_TRUE(store.Decode("orvane-notice", cookie->Value, base::Time::FromUnix(kNow + 60), 60));
  base::Result<session::Session> late =
      store.Decode("orvane-notice", cookie->Value, base::Time::FromUnix(kNow + 61), 60);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "session: the cookie timestamp has expired");
}
