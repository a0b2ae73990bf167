// The calling thread's stack as text, for the reports of failed requests.
//
//   logging::Progressf("PANIC: {}\n{}", text, logging::Verbatim(base::StackTrace()));
#pragma once

#include <string>

namespace base {

// The calling thread's stack, one frame a line.
std::string StackTrace();

}  // namespace base
