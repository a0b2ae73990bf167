// URL-encoded form text: every input parses or gives one error, and what parses survives
// being encoded again and parsed back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/http/http.h"

namespace {

// Every byte is escaped, even letters, so no '&', '=', '+' or '%' in the text can act as syntax:
// "a=" becomes "%61%3D".
std::string encode(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a byte such as 0xE9 in a signed char would give a negative index.
  for (unsigned char c : s) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  auto values = http::ParseQuery(input);
  if (!values) {
    if (values.error().Message().empty()) std::abort();
    return 0;
  }
  std::string again;
  for (const auto& [key, list] : values->Entries()) {
    for (const auto& v : list) again += encode(key) + "=" + encode(v) + "&";
  }
  auto back = http::ParseQuery(again);
  if (!back || back->Entries() != values->Entries()) std::abort();

  // The input is both query and body. Make may refuse it as a target, which skips this check.
  auto r = http::Request::Make("POST", "/?" + input, input);
  if (r) {
    r->Header().Set("Content-Type", "application/x-www-form-urlencoded");
    if (r->ParseForm()) std::abort();
    // Entries from the query must not be mixed in here.
    if (r->PostForm().Entries() != values->Entries()) std::abort();
  }
  return 0;
}
