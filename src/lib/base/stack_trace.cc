#include "lib/base/stack_trace.h"

#include <dlfcn.h>

#include <cstdint>
#include <string_view>

#include <fmt/format.h>
#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>

namespace base {

// Each frame names its function and the offset into it, or the offset into its file when
// the function has no exported name. Absolute addresses would tell a client where the
// program and its libraries sit in memory, and so defeat address randomisation.
std::string StackTrace() {
  std::string out;
  std::size_t index = 0;
  for (const boost::stacktrace::frame& frame : boost::stacktrace::stacktrace()) {
    auto address = reinterpret_cast<std::uintptr_t>(frame.address());
    Dl_info info{};
    if (!::dladdr(frame.address(), &info) || !info.dli_fname) {
      out += fmt::format("{:2}# ??\n", index++);
      continue;
    }
    std::string_view file = info.dli_fname;
    file.remove_prefix(file.find_last_of('/') + 1);  // npos + 1 == 0 keeps it whole
    if (info.dli_sname && info.dli_saddr) {
      out += fmt::format("{:2}# {}+0x{:x} in {}\n", index++, boost::core::demangle(info.dli_sname),
                         address - reinterpret_cast<std::uintptr_t>(info.dli_saddr), file);
    } else {
      out += fmt::format("{:2}# {}+0x{:x}\n", index++, file,
                         address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
    }
  }
  return out;
}

}  // namespace base
