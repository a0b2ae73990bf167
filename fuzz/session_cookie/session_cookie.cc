// Session cookie values as a browser may send them. A value either is refused with an
// error or yields a session that encodes and decodes back to the same values. An input
// starting with '#' is taken as the signed text "T|P" and given a correct MAC first, so
// that the timestamp and payload checks behind the signature are reached too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "lib/session/session.h"

namespace {

constexpr std::string_view kKey = "fuzz-key";

std::string signedValue(std::string_view parts) {
  std::string mac(32, '\0');
  unsigned int length = 0;
  std::string input = "login-session|" + std::string(parts);
  HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(),
       reinterpret_cast<unsigned char*>(mac.data()), &length);
  std::string raw = std::string(parts) + "|" + mac;
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const session::CookieStore store{std::string(kKey)};
  const base::Time now = base::Time::FromUnix(1700000000);
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string value =
      !in.empty() && in.front() == '#' ? signedValue(in.substr(1)) : std::string(in);
  base::Result<session::Session> s = store.Decode("login-session", value, now);
  if (!s) {
    if (s.error().Message().empty()) __builtin_trap();
    return 0;
  }
  base::Result<std::string> again = store.Encode("login-session", *s, now);
  if (!again) return 0;
  base::Result<session::Session> back = store.Decode("login-session", *again, now);
  if (!back || back->Values != s->Values) __builtin_trap();
  return 0;
}
