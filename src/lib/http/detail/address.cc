/*
 * Converts between address text and TCP endpoints. ListenEndpoints validates the port first, then
 * takes the host as empty, as a literal IP address, or as a name to look up, which blocks the
 * calling thread. EndpointText goes the other way.
 */
#include "lib/http/detail/address.h"

#include "lib/text/text.h"

namespace http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

base::Result<std::vector<tcp::endpoint>> ListenEndpoints(const std::string& address,
                                                         asio::io_context& ioc) {
  // Searching from the end keeps the colons inside "[::1]:80" in the host.
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return base::Error("missing port in address");
  std::string host = address.substr(0, colon);
  std::string portText = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // The emptiness, length and digit checks come before stoul, which would throw on empty or
  // oversized text. Port 0 passes; 65536 does not.
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(portText) > 65535) {
    return base::Error("invalid port " + text::Quote(portText));
  }
  auto port = static_cast<unsigned short>(std::stoul(portText));
  // ":3000" yields the wildcard addresses of both families, IPv6 first.
  if (host.empty()) {
    return std::vector<tcp::endpoint>{tcp::endpoint(tcp::v6(), port),
                                      tcp::endpoint(tcp::v4(), port)};
  }
  boost::system::error_code ec;
  if (auto ip = asio::ip::make_address(host, ec); !ec) {
    return std::vector<tcp::endpoint>{tcp::endpoint(ip, port)};
  }
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(host, portText, ec);
  if (ec) return base::Error("lookup " + host + ": " + ec.message());
  std::vector<tcp::endpoint> out;
  for (const auto& entry : results) out.push_back(entry.endpoint());
  return out;
}

std::string EndpointText(const tcp::endpoint& ep) {
  asio::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

}  // namespace http::detail
