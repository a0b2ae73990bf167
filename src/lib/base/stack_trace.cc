#include "lib/base/stack_trace.h"

#include <boost/stacktrace.hpp>

#include <sstream>

namespace base {

std::string StackTrace() {
  std::ostringstream out;
  out << boost::stacktrace::stacktrace();
  return std::move(out).str();
}

}  // namespace base
