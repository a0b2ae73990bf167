/*
 * Checks that control characters in logged values are written as visible escapes, so a value can
 * neither steer a terminal nor start a new line. EscapeControl is tested directly, then through
 * Progressf, which applies it to text arguments and writes to stderr.
 */
#include "lib/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(EscapeControl, KeepsTextAndEscapesWhatATerminalWouldObey) {
  const std::pair<std::string, std::string> cases[] = {
      {"admin", "admin"},
      {"a\nb", "a\\x0ab"},
      {"a\r\nb", "a\\x0d\\x0ab"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"tab\there", "tab\\x09here"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"del\x7f", "del\\x7f"},
      {"Niccol\xc3\xb2 \xe2\x82\xac", "Niccol\xc3\xb2 \xe2\x82\xac"},  // ò €
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m"},  // U+009B, the one-byte CSI
      {"lone \xff byte", "lone \\xff byte"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // a real U+FFFD
      {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(logging::EscapeControl(in), want) << in;
}

// The progress line that `log` writes, after its date and time.
template <class F>
std::string progressLine(F log) {
  testing::internal::CaptureStderr();
  log();
  std::string line = testing::internal::GetCapturedStderr();
  // Keeps what follows the second space: "date time eve" gives "eve".
  return line.substr(line.find(' ', line.find(' ') + 1) + 1);
}

TEST(Progressf, EscapesEveryTextArgumentButNotTheFormat) {
  std::string name = "eve\nforged line";
  EXPECT_EQ(progressLine([&] { logging::Progressf("{} {}", name, "admin"); }),
            "eve\\x0aforged line admin\n");
  EXPECT_EQ(progressLine([] { logging::Progressf("{}: {}", std::string_view("x\ty"), 42); }),
            "x\\x09y: 42\n");
  EXPECT_EQ(progressLine([] {
              // Newlines in the format and inside Verbatim stay, while the plain argument next to
              // them is escaped.
              logging::Progressf("PANIC: {}\n\n== STACKTRACE ==\n{}", "bad\x1b",
                                 logging::Verbatim{"a\nb"});
            }),
            "PANIC: bad\\x1b\n\n== STACKTRACE ==\na\nb\n");
}

}  // namespace
