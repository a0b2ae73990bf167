/*
 * Compares whole log lines from AccessLine, final newline included, with expected text. The
 * fixture pins the process time zone before each test and restores it afterwards, so the local
 * time in the lines does not depend on the machine. Its line() helper makes the request and
 * formats it with a fixed time.
 */
#include "lib/http/access_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace http {
namespace {

// 2006-01-02 22:04:05 UTC, shown in a zone seven hours behind.
class AccessLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv; hadTz_ keeps an unset TZ apart
    // from an empty one.
    savedTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    // POSIX offsets count westwards, so +07 is behind UTC: 22:04:05 becomes 15:04:05 -0700.
    setenv("TZ", "XXX+07", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", savedTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  static std::string line(const std::string& target, const std::string& remote = "10.1.2.3:5555",
                          int status = 200, std::uint64_t bytes = 512) {
    auto r = Request::Make("GET", target);
    EXPECT_TRUE(r) << target;
    r->SetRemoteAddr(remote);
    return AccessLine(*r, base::Time::FromUnix(1136239445), status, bytes);
  }

  std::string savedTz_;
  bool hadTz_ = false;
};

TEST_F(AccessLineTest, Format) {
  EXPECT_EQ(line("/subjects"),
            "10.1.2.3 - - [02/Jan/2006:15:04:05 -0700] \"GET /subjects HTTP/1.1\" 200 512\n");
  EXPECT_EQ(line("/x?a=1", "[::1]:80", 404, 19),
            "::1 - - [02/Jan/2006:15:04:05 -0700] \"GET /x?a=1 HTTP/1.1\" 404 19\n");
  EXPECT_EQ(
      line("http://ann:pw@h/p", "no-port"),
      "no-port - ann [02/Jan/2006:15:04:05 -0700] \"GET http://ann:pw@h/p HTTP/1.1\" 200 512\n");
}

TEST_F(AccessLineTest, TargetEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a\"b\\c", "/a\\\"b\\\\c"},
      {"/t\ta\nb\rc\a\b\v\f", "/t\\ta\\nb\\rc\\a\\b\\v\\f"},
      {std::string("/nul\x00\x1f\x7f", 7), "/nul\\x00\\x1f\\x7f"},
      {"/caff\xC3\xA8", "/caff\xC3\xA8"},
      {"/bad\xff\xC3", "/bad\\xff\\xc3"},
      {"/zw\xE2\x80\x8B", "/zw\\u200b"},
      {"/tag\xF3\xA0\x80\x81", "/tag\\U000e0001"},
  };
  for (const auto& [target, want] : cases) {
    EXPECT_EQ(line(target),
              "10.1.2.3 - - [02/Jan/2006:15:04:05 -0700] \"GET " + want + " HTTP/1.1\" 200 512\n");
  }
}

}  // namespace
}  // namespace http
