// The program's log lines. Progress lines go to standard error with the local date and
// time in front; database error lines go to standard output. Each line leaves the
// process in a single write, so lines of parallel requests never interleave.
//
// Text from outside (a submitted name, a request's path, an error that quotes either)
// never writes raw control bytes to the terminal: Progressf escapes every text argument,
// and DatabaseError its whole text. Program text goes unescaped.
//
//   logging::Progress("Starting orvane...");   // "2026/12/20 23:09:51 Starting orvane...\n"
//   logging::Progressf("{} {}", username, admin);  // "a\nb" is logged as a\x0ab
//   logging::Progressf("PANIC: {}\n{}", err, logging::Verbatim(trace));
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace logging {

// `text` with its control bytes (C0, DEL, the C1 range) and the bytes that are not
// UTF-8 written as \xHH, or as \u00HH for a C1 character, so that it stays on its line.
std::string EscapeControl(std::string_view text);

// Program text passed to Progressf that must keep its line ends (a stack trace).
struct Verbatim {
  std::string_view text;
};

namespace detail {
template <class T>
decltype(auto) logged(const T& arg) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>)
    return EscapeControl(arg);
  else
    return (arg);
}
}  // namespace detail

// Writes one progress line of program text to standard error.
void Progress(std::string_view message);

// Writes one progress line, each text argument with its control bytes escaped.
template <class... Args>
void Progressf(fmt::format_string<Args...> format, Args&&... args) {
  auto escaped = std::make_tuple(detail::logged(args)...);
  std::apply(
      [&](auto&... a) {
        Progress(fmt::vformat(fmt::string_view(format), fmt::make_format_args(a...)));
      },
      escaped);
}

// Writes the coloured database error line for `error` (escaped) to standard output.
void DatabaseError(std::string_view error);

// Writes `line` to standard output in one write (access lines).
void Stdout(std::string_view line);

}  // namespace logging

template <>
struct fmt::formatter<logging::Verbatim> : fmt::formatter<std::string_view> {
  auto format(const logging::Verbatim& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.text, ctx);
  }
};
