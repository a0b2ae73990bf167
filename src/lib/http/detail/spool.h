// A request body as it arrives: in memory up to a limit, then in an unnamed temporary
// file, so that a body of any size costs bounded memory and a failed one leaves no file.
#pragma once

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <string>

#include "lib/http/http.h"

namespace http::detail {

// Not thread-safe: one request's body, filled on its connection's loop.
class BodySpool {
 public:
  BodySpool() = default;
  BodySpool(BodySpool&& o) noexcept;
  BodySpool& operator=(BodySpool&& o) noexcept;
  ~BodySpool();

  // Where the file goes and how much stays in memory before it.
  void Configure(std::string dir, std::size_t memoryLimit);
  // Appends `n` bytes; false when the file cannot take them (see Errno).
  bool Append(const char* data, std::size_t n);
  // The errno of the failed write or open.
  int Errno() const { return errno_; }
  // Hands the body over; the spool is empty afterwards.
  Body TakeBody();

 private:
  bool openFile();
  bool writeAll(const char* data, std::size_t n);

  std::string memory_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::size_t memoryLimit_ = 1 << 20;
  std::string dir_;
  int errno_ = 0;
};

// The Beast body type that reads into a BodySpool.
struct SpoolBody {
  using value_type = BodySpool;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      std::size_t n = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        if (!body_.Append(static_cast<const char*>(b.data()), b.size())) {
          ec = boost::beast::errc::make_error_code(boost::beast::errc::io_error);
          return n;
        }
        n += b.size();
      }
      ec = {};
      return n;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace http::detail
