// Listen addresses and peer addresses as text.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace http::detail {

// The endpoints to try for "host:port", "[v6]:port" or ":port" (every local address, both
// families), in order; the error names what is wrong ("missing port in address").
[[nodiscard]] base::Result<std::vector<boost::asio::ip::tcp::endpoint>> ListenEndpoints(
    const std::string& address, boost::asio::io_context& ioc);

// "1.2.3.4:80" or "[::1]:80"; an IPv4 address mapped into IPv6 is written as IPv4.
std::string EndpointText(const boost::asio::ip::tcp::endpoint& ep);

// `address` with an IPv4 address mapped into IPv6 turned back into IPv4.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);

// A block of addresses: "10.0.0.7", "192.168.1.0/24", "::1", "fd00::/8".
struct Network {
  boost::asio::ip::address Base;
  unsigned Prefix = 0;  // leading bits that must match

  bool Contains(const boost::asio::ip::address& address) const;
};

// The block `text` names; the error says what is wrong with it.
[[nodiscard]] base::Result<Network> ParseNetwork(std::string_view text);

// True when some block of `networks` holds `address`.
bool AnyContains(const std::vector<Network>& networks, const boost::asio::ip::address& address);

}  // namespace http::detail
