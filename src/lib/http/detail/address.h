// Listen addresses and peer addresses as text.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace http::detail {

// The endpoints to try for "host:port", "[v6]:port" or ":port" (every local address, both
// families), in order; the error names what is wrong ("missing port in address").
[[nodiscard]] base::Result<std::vector<boost::asio::ip::tcp::endpoint>> ListenEndpoints(
    const std::string& address, boost::asio::io_context& ioc);

// "1.2.3.4:80" or "[::1]:80"; an IPv4 address mapped into IPv6 is written as IPv4.
std::string EndpointText(const boost::asio::ip::tcp::endpoint& ep);

}  // namespace http::detail
