/*
 * Builds each log line as one complete string and hands it to a shared write loop on the raw file
 * descriptor, with no stdio buffer in between. Error text passes through the escaper first, while
 * progress and access lines are written as given.
 */
#include "lib/log/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "lib/base/time.h"
#include "lib/text/text.h"

namespace logging {
namespace {

// Resumes after an interrupted call or a partial write. On another error the rest of the data is
// dropped and the caller is not told.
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
  // Both formats used here give at most 20 characters plus the terminator.
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace

std::string EscapeControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = text::NextRune(text, pos);
    std::string_view bytes = text.substr(start, pos - start);
    // A replacement rune decoded from other bytes than its own encoding stands for a malformed
    // byte, which is then logged by value, such as \xff.
    bool invalid = c == text::kReplacement && bytes != "\xEF\xBF\xBD";
    if (invalid || c < 0x20 || c == 0x7F)
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[0]));
    else if (c >= 0x80 && c <= 0x9F)
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    else
      out.append(bytes);
  }
  return out;
}

void Progress(std::string_view message) {
  std::string line = localStamp("%Y/%m/%d %H:%M:%S ");
  line.append(message);
  line.push_back('\n');
  writeAll(STDERR_FILENO, line);
}

void DatabaseError(std::string_view error) {
  std::string line = "\r\n\x1b[35m(";
  line.append(EscapeControl(error));
  line +=
      ")\x1b[0m \n\x1b[33m[" + localStamp("%Y-%m-%d %H:%M:%S") + "]\x1b[0m \x1b[31;1m \x1b[0m\n";
  writeAll(STDOUT_FILENO, line);
}

void Stdout(std::string_view line) { writeAll(STDOUT_FILENO, line); }

}  // namespace logging
