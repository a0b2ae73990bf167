// A response writer that keeps the reply in memory, for running handlers without a socket
// (tests of handlers and of the wrappers around them).
//
//   http::ResponseRecorder w;
//   auto r = http::Request::Make("GET", "/subjects");
//   handler(w, *r);
//   EXPECT_EQ(w.Status(), 200);
#pragma once

#include <string>
#include <string_view>

#include "lib/http/http.h"

namespace http {

class ResponseRecorder : public ResponseWriter {
 public:
  http::HeaderMap& Header() override { return header_; }
  void WriteHeader(int status) override;
  void Write(std::string_view bytes) override;

  // The status sent (200 once written without one), or 0 before anything was sent.
  int Status() const { return status_; }
  // The header fields as they were when the reply was committed.
  const http::HeaderMap& SentHeader() const { return sent_; }
  const std::string& BodyText() const { return body_; }
  bool Committed() const { return status_ != 0; }

 private:
  http::HeaderMap header_, sent_;
  int status_ = 0;
  std::string body_;
};

}  // namespace http
