/*
 * Captures a reply in memory; the first status set wins and freezes a header copy.
 */
#include "lib/http/recorder.h"

namespace http {

void ResponseRecorder::WriteHeader(int status) {
  if (status_ != 0) return;
  status_ = status;
  sent_ = header_;
}

void ResponseRecorder::Write(std::string_view bytes) {
  if (status_ == 0) WriteHeader(200);
  body_.append(bytes);
}

}  // namespace http
