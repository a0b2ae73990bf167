/*
 * Wraps a handler or head check so that an answered request leaves one line on standard output.
 * The wrapper notes the arrival time, passes a recordingWriter in place of the real writer, and
 * afterwards builds the line from the request and what the recorder noted. Lines carry the arrival
 * time but are written on completion, so with concurrent requests they can appear out of time
 * order.
 */
#include "lib/http/access_log.h"

#include <ctime>

#include "lib/log/log.h"
#include "lib/text/text.h"

namespace http {
namespace {

// Passes everything on to the real writer and notes the status and the body bytes.
class recordingWriter : public ResponseWriter {
 public:
  explicit recordingWriter(ResponseWriter& next) : next_(next) {}

  http::HeaderMap& Header() override { return next_.Header(); }
  void WriteHeader(int status) override {
    // The first status is the one logged; later calls are still passed on but leave it unchanged.
    if (!committed_) {
      committed_ = true;
      status_ = status;
    }
    next_.WriteHeader(status);
  }
  void Write(std::string_view bytes) override {
    // A body written before any WriteHeader fixes the logged status at its initial 200.
    committed_ = true;
    bytes_ += bytes.size();
    next_.Write(bytes);
  }

  int Status() const { return status_; }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  ResponseWriter& next_;
  bool committed_ = false;
  int status_ = 200;
  std::uint64_t bytes_ = 0;
};

// The host part of "host:port" or "[v6]:port"; the whole text when it does not split.
std::string_view clientHost(std::string_view addr) {
  if (!addr.empty() && addr.front() == '[') {
    std::size_t close = addr.find("]:");
    // "[::1]:80" gives "::1"; "[::1]" without a port is returned whole.
    if (close != std::string_view::npos && addr.find(']') == close)
      return addr.substr(1, close - 1);
    return addr;
  }
  std::size_t colon = addr.find(':');
  // A second colon means a bare IPv6 address such as "::1", which has no port to cut off.
  if (colon == std::string_view::npos || addr.find(':', colon + 1) != std::string_view::npos) {
    return addr;
  }
  return addr.substr(0, colon);
}

}  // namespace

std::string AccessLine(const Request& r, base::Time arrival, int status, std::uint64_t bytes) {
  std::tm tm = arrival.Local();
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long offset = tm.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  // The sign is printed separately, so both fields must be non-negative: -12600 seconds is -210
  // minutes and prints as "-0330".
  if (offset < 0) offset = -offset;
  char when[64];
  std::snprintf(when, sizeof when, "%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld", tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign,
                offset / 60, offset % 60);

  std::string target = r.Target();
  if (target.empty()) {
    target = r.RawPath();
    if (!r.RawQuery().empty()) target += "?" + r.RawQuery();
  }
  std::string quoted = text::Quote(target);
  std::string line;
  line.reserve(128 + quoted.size());
  line.append(clientHost(r.RemoteAddr()));
  line.append(" - ");
  line.append(r.User().empty() ? "-" : r.User());
  line.append(" [").append(when).append("] \"");
  line.append(r.Method()).append(" ");
  // Leaves out the quotes around the target, since the line's own quotes enclose method, target
  // and protocol together.
  line.append(quoted, 1, quoted.size() - 2);
  line.append(" ").append(r.Proto()).append("\" ");
  line.append(std::to_string(status)).append(" ").append(std::to_string(bytes)).append("\n");
  return line;
}

Handler AccessLog(Handler next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    base::Time arrival = base::Now();
    recordingWriter rec(w);
    next(rec, r);
    // The request is read after the handler has run, so changes the handler made to it show in the
    // line.
    logging::Stdout(AccessLine(r, arrival, rec.Status(), rec.Bytes()));
  };
}

HeadCheck AccessLog(HeadCheck next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    base::Time arrival = base::Now();
    recordingWriter rec(w);
    std::optional<std::uint64_t> limit = next(rec, r);
    // An empty result means the check has answered the request itself; a returned limit is passed
    // on without a line.
    if (!limit) logging::Stdout(AccessLine(r, arrival, rec.Status(), rec.Bytes()));
    return limit;
  };
}

}  // namespace http
