/*
 * Collects a body through Append, in memory_ while it fits memoryLimit_ and in a file from then
 * on. The first append that does not fit opens the file and writes the gathered bytes to it before
 * the new ones, which keeps their order. TakeBody hands on the string or the descriptor; a
 * descriptor not taken is closed by the destructor.
 */
#include "lib/http/detail/spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace http::detail {

BodySpool::BodySpool(BodySpool&& o) noexcept
    : memory_(std::move(o.memory_)),
      fd_(std::exchange(o.fd_, -1)),
      size_(o.size_),
      memoryLimit_(o.memoryLimit_),
      dir_(std::move(o.dir_)),
      errno_(o.errno_) {}

BodySpool& BodySpool::operator=(BodySpool&& o) noexcept {
  std::swap(memory_, o.memory_);
  // Swapped, not overwritten, so the descriptor held until now is closed by the other spool's
  // destructor.
  std::swap(fd_, o.fd_);
  size_ = o.size_;
  memoryLimit_ = o.memoryLimit_;
  std::swap(dir_, o.dir_);
  errno_ = o.errno_;
  return *this;
}

BodySpool::~BodySpool() {
  if (fd_ >= 0) ::close(fd_);
}

void BodySpool::Configure(std::string dir, std::size_t memoryLimit) {
  dir_ = std::move(dir);
  memoryLimit_ = memoryLimit;
}

bool BodySpool::Append(const char* data, std::size_t n) {
  size_ += n;
  // With the default limit of 1,048,576, holding 1,000,000 bytes and getting 100,000 more moves
  // everything to the file. Once fd_ is set, memory is not used again.
  if (fd_ < 0 && memory_.size() + n <= memoryLimit_) {
    memory_.append(data, n);
    return true;
  }
  if (fd_ < 0) {
    if (!openFile()) return false;
    if (!writeAll(memory_.data(), memory_.size())) return false;
    // Frees the buffer, whereas clear() could keep its capacity.
    std::string().swap(memory_);
  }
  return writeAll(data, n);
}

Body BodySpool::TakeBody() {
  if (fd_ < 0) return Body(std::move(memory_));
  return Body(std::exchange(fd_, -1), size_);
}

bool BodySpool::openFile() {
  std::error_code ec;
  std::string dir = dir_.empty() ? std::filesystem::temp_directory_path(ec).string() : dir_;
  // An unnamed file disappears with its descriptor, however the request ends.
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return true;
  std::string pattern = dir + "/orvane-body-XXXXXX";
  // The fallback when O_TMPFILE fails. mkostemp writes the chosen name into pattern, from which
  // the file is unlinked while its descriptor stays open.
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    errno_ = errno;
    return false;
  }
  ::unlink(pattern.c_str());
  return true;
}

bool BodySpool::writeAll(const char* data, std::size_t n) {
  while (n > 0) {
    // write may take fewer bytes than asked; the loop goes on with the rest.
    ssize_t w = ::write(fd_, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      errno_ = errno;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace http::detail
