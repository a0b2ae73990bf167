/*
 * Text helpers for HTTP that work byte by byte on ASCII and do not depend on the locale: case
 * folding, checks of names and cookie values, dates and path escaping.
 */
#include "lib/http/detail/util.h"

#include <ctime>

namespace http::detail {

namespace {
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

// The result is a view into the caller's bytes and lasts only as long as they do.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsTokenByte(char c) {
  auto b = static_cast<unsigned char>(c);
  // Leaves out control bytes, the blank, DEL and everything from 0x80 up; the separators follow
  // below.
  if (b <= 0x20 || b >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool IsToken(std::string_view s) {
  // Without this an empty name would pass the loop and count as a token.
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenByte(c)) return false;
  }
  return true;
}

bool IsCookieValueByte(char c) {
  auto b = static_cast<unsigned char>(c);
  return b >= 0x21 && b < 0x7f && c != '"' && c != ';' && c != '\\' && c != ',';
}

std::string HTTPDate(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Names come from tables because strftime would take them from the locale. Time 0 gives "Thu, 01
  // Jan 1970 00:00:00 GMT".
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    // Unsigned, because a negative char would give a negative index into kHex.
    auto b = static_cast<unsigned char>(c);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
    if (plain) {
      out.push_back(c);
    } else {
      // One escape per byte, high half first: a blank (0x20) becomes %20 and the byte 0xC3 becomes
      // %C3. A percent sign is not in the plain set, so it becomes %25.
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

}  // namespace http::detail
