// Small text helpers shared by the pieces of lib/http.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/text/text.h"

namespace http::detail {

// ASCII case-insensitive equality (header names, media types).
bool EqualFold(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view s);
// `s` without leading and trailing blanks and tabs.
std::string_view TrimSpace(std::string_view s);
inline bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// An RFC 7230 token character (header names, cookie names, parameter names).
bool IsTokenByte(char c);
bool IsToken(std::string_view s);
// A byte allowed in a cookie value without quoting.
bool IsCookieValueByte(char c);
// True for the errno of a write that failed for want of disk space or quota.
inline bool IsOutOfSpace(int err) { return err == ENOSPC || err == EDQUOT; }
// "Mon, 02 Jan 2006 15:04:05 GMT" for a Unix time.
std::string HTTPDate(std::int64_t unixSeconds);
// Percent-escapes a decoded path for use in a URL (slashes stay).
std::string EscapePath(std::string_view path);

}  // namespace http::detail
