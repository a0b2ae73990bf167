// The program's log lines. Progress lines go to standard error with the local date and
// time in front; database error lines go to standard output. Each line leaves the
// process in a single write, so lines of parallel requests never interleave.
//
//   logging::Progress("Starting orvane...");   // "2026/12/20 23:09:51 Starting orvane...\n"
//   logging::Progressf("Load {} template", path);
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace logging {

// Writes one progress line to standard error.
void Progress(std::string_view message);

template <class... Args>
void Progressf(fmt::format_string<Args...> format, Args&&... args) {
  Progress(fmt::format(format, std::forward<Args>(args)...));
}

// Writes the coloured database error line for `error` to standard output.
void DatabaseError(std::string_view error);

// Writes `line` to standard output in one write (access lines).
void Stdout(std::string_view line);

}  // namespace logging
