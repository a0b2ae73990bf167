#include "core/api/same_origin.h"

#include <optional>
#include <string>
#include <string_view>

#include <boost/url/parse.hpp>

#include "lib/text/text.h"

namespace api {
namespace {

constexpr const char* kRefused = "403 Forbidden: cross-origin request refused";

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "host" or "host:port" in lower case, the port left out when it is the scheme's default,
// so that "Example.org:80" and "http://example.org" compare equal.
std::optional<std::string> normalAuthority(std::string_view authority, std::string_view scheme) {
  auto parsed = boost::urls::parse_authority(authority);
  if (!parsed || parsed->has_userinfo() || parsed->encoded_host().empty()) return std::nullopt;
  std::string host = text::ToLower(parsed->encoded_host());
  std::string_view port = parsed->port();
  bool defaultPort = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (port.empty() || defaultPort) return host;
  return host + ":" + std::string(port);
}

// Whether `origin` ("scheme://host[:port]", as browsers send it) names one of the hosts
// the request was addressed to.
bool ownOrigin(const http::Request& r, std::string_view origin) {
  auto url = boost::urls::parse_absolute_uri(origin);
  if (!url || !url->has_authority() || !url->encoded_path().empty() || url->has_query())
    return false;
  std::string scheme = text::ToLower(url->scheme());
  auto wanted = normalAuthority(url->encoded_authority(), scheme);
  if (!wanted) return false;
  auto matches = [&](std::string_view host) {
    auto own = normalAuthority(trimBlanks(host), scheme);
    return own && *own == *wanted;
  };
  if (matches(r.Header().Get("Host"))) return true;
  // Each proxy on the way appends the host it was asked for.
  for (const std::string& field : r.Header().Values("X-Forwarded-Host")) {
    std::string_view rest = field;
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos;
         rest.remove_prefix(comma + 1))
      if (matches(rest.substr(0, comma))) return true;
    if (matches(rest)) return true;
  }
  return false;
}

}  // namespace

bool unsafeMethod(const http::Request& r) {
  const std::string& m = r.Method();
  return m != "GET" && m != "HEAD" && m != "OPTIONS" && m != "TRACE";
}

base::Error crossOriginWrite(const http::Request& r, bool changesState) {
  if (!changesState) return {};
  // Fetch Metadata cannot be set by a page, and says what the browser itself saw; it
  // decides when present, also behind a proxy that rewrites Host.
  if (r.Header().Has("Sec-Fetch-Site")) {
    std::string site = r.Header().Get("Sec-Fetch-Site");
    if (site == "same-origin" || site == "none") return {};
    return base::Error(kRefused);
  }
  if (r.Header().Has("Origin") && !ownOrigin(r, r.Header().Get("Origin")))
    return base::Error(kRefused);
  return {};
}

http::Handler sameOrigin(http::Handler next, bool (*changesState)(const http::Request&)) {
  return [next = std::move(next), changesState](http::ResponseWriter& w, http::Request& r) {
    if (base::Error refused = crossOriginWrite(r, changesState(r)))
      return http::Error(w, refused.Message(), 403);
    next(w, r);
  };
}

}  // namespace api
