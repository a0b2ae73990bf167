/*
 * Turns listen and peer addresses between text and Asio values, and matches peers against address
 * blocks. An IPv4 peer on a dual-stack socket can appear as a mapped IPv6 address, so formatting,
 * block parsing and matching all pass through Unmapped first. Contains unmaps just its argument
 * and counts on ParseNetwork having done the same to Base. Bad input comes back as an error value.
 */
#include "lib/http/detail/address.h"

#include <algorithm>
#include <optional>

#include "lib/text/text.h"

namespace http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

base::Result<std::vector<tcp::endpoint>> ListenEndpoints(const std::string& address,
                                                         asio::io_context& ioc) {
  // The last colon splits off the port, so "[::1]:80" gives "[::1]" and "80".
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return base::Error("missing port in address");
  std::string host = address.substr(0, colon);
  std::string portText = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // The length and digit tests must come first: they leave std::stoul at most five digits, so it
  // cannot throw.
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(portText) > 65535) {
    return base::Error("invalid port " + text::Quote(portText));
  }
  auto port = static_cast<unsigned short>(std::stoul(portText));
  if (host.empty()) {
    return std::vector<tcp::endpoint>{tcp::endpoint(tcp::v6(), port),
                                      tcp::endpoint(tcp::v4(), port)};
  }
  boost::system::error_code ec;
  if (auto ip = asio::ip::make_address(host, ec); !ec) {
    return std::vector<tcp::endpoint>{tcp::endpoint(ip, port)};
  }
  tcp::resolver resolver(ioc);
  // This lookup blocks the calling thread; literal addresses have returned above without one.
  auto results = resolver.resolve(host, portText, ec);
  if (ec) return base::Error("lookup " + host + ": " + ec.message());
  std::vector<tcp::endpoint> out;
  for (const auto& entry : results) out.push_back(entry.endpoint());
  return out;
}

asio::ip::address Unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

std::string EndpointText(const tcp::endpoint& ep) {
  asio::ip::address addr = Unmapped(ep.address());
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

bool Network::Contains(const asio::ip::address& address) const {
  asio::ip::address a = Unmapped(address);
  // Equal families also mean equal byte counts, which keeps have[i] in range below.
  if (a.is_v4() != Base.is_v4()) return false;
  auto bytesOf = [](const asio::ip::address& x) {
    std::vector<unsigned char> out;
    if (x.is_v4()) {
      auto b = x.to_v4().to_bytes();
      out.assign(b.begin(), b.end());
    } else {
      auto b = x.to_v6().to_bytes();
      out.assign(b.begin(), b.end());
    }
    return out;
  };
  auto want = bytesOf(Base), have = bytesOf(a);
  unsigned bits = Prefix;
  for (std::size_t i = 0; i < want.size() && bits > 0; ++i, bits -= std::min(bits, 8u)) {
    unsigned mask = bits >= 8 ? 0xff : (0xff << (8 - bits)) & 0xff;
    if ((want[i] & mask) != (have[i] & mask)) return false;
  }
  return true;
}

base::Result<Network> ParseNetwork(std::string_view text) {
  std::string_view host = text;
  std::optional<unsigned> prefix;
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    host = text.substr(0, slash);
    std::string_view bits = text.substr(slash + 1);
    unsigned value = 0;
    // Three digits at most keep value under 1000; the real bound waits until the family is known.
    if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != bits.npos) {
      return base::Error("invalid prefix length in \"" + std::string(text) + "\"");
    }
    for (char c : bits) value = value * 10 + static_cast<unsigned>(c - '0');
    prefix = value;
  }
  boost::system::error_code ec;
  asio::ip::address base = asio::ip::make_address(std::string(host), ec);
  if (ec) return base::Error("not an IP address: \"" + std::string(text) + "\"");
  base = Unmapped(base);
  unsigned width = base.is_v4() ? 32 : 128;
  if (prefix.value_or(width) > width) {
    return base::Error("invalid prefix length in \"" + std::string(text) + "\"");
  }
  // Host bits stay in Base, since Contains masks both sides.
  return Network{base, prefix.value_or(width)};
}

bool AnyContains(const std::vector<Network>& networks, const asio::ip::address& address) {
  for (const auto& n : networks) {
    if (n.Contains(address)) return true;
  }
  return false;
}

}  // namespace http::detail
