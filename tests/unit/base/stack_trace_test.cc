#include "lib/base/stack_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

// Reply bodies carry the trace, so it must not reveal where code sits in memory.
TEST(StackTrace, NamesFunctionsAndOffsetsButNoAbsoluteAddresses) {
  std::string trace = base::StackTrace();
  const std::regex frame(R"( *\d+# (\?\?|.+\+0x[0-9a-f]{1,8} in [^/ ]+|[^/ ]+\+0x[0-9a-f]{1,8}))");
  std::istringstream lines(trace);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    EXPECT_TRUE(std::regex_match(line, frame)) << line;
  EXPECT_GT(count, 2);
  EXPECT_THAT(trace,
              ::testing::HasSubstr(
                  "StackTrace_NamesFunctionsAndOffsetsButNoAbsoluteAddresses_Test::TestBody()+0x"));
  EXPECT_THAT(trace, ::testing::Not(::testing::ContainsRegex("0x[0-9A-Fa-f]{9,}")));
}
