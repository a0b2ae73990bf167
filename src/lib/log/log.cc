#include "lib/log/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "lib/base/time.h"

namespace logging {
namespace {

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string localStamp(const char* format) {
  std::tm tm = base::Now().Local();
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace

void Progress(std::string_view message) {
  std::string line = localStamp("%Y/%m/%d %H:%M:%S ");
  line.append(message);
  line.push_back('\n');
  writeAll(STDERR_FILENO, line);
}

void DatabaseError(std::string_view error) {
  std::string line = "\r\n\x1b[35m(";
  line.append(error);
  line +=
      ")\x1b[0m \n\x1b[33m[" + localStamp("%Y-%m-%d %H:%M:%S") + "]\x1b[0m \x1b[31;1m \x1b[0m\n";
  writeAll(STDOUT_FILENO, line);
}

void Stdout(std::string_view line) { writeAll(STDOUT_FILENO, line); }

}  // namespace logging
