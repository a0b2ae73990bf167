// Login tokens as a cookie may carry them. Every text is a token or one error; the
// first byte, when it is 's', asks for the rest to be signed as the claims' name first,
// so that the fuzzer also reaches the claims checks behind a good signature.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/session/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kKey = "fuzz-key";
  const base::Time now = base::Time::FromUnix(1700000000);
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!in.empty() && in.front() == 's') {
    base::Result<std::string> t =
        session::Sign({.Admin = true, .Exp = 1700000000, .Name = std::string(in.substr(1))}, kKey);
    if (!t) __builtin_trap();
    base::Result<session::Claims> c = session::Verify(*t, kKey, now);
    // Names that are not UTF-8 may be refused by the JSON reader, but never wrongly read.
    if (c && c->Name != in.substr(1)) __builtin_trap();
    return 0;
  }
  base::Result<session::Claims> c = session::Verify(in, kKey, now);
  if (!c && c.error().Message().empty()) __builtin_trap();
  return 0;
}
