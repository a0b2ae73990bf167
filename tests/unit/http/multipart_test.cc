/*
 * Feeds hand-written multipart bodies to the parser and checks the values, files and errors that
 * come out. MultipartBoundary reads the delimiter from a Content-Type, and ParseMultipart uses it
 * to split a body into plain values and uploaded files under a memory budget. Most tests call the
 * parser directly through parse(), while the last goes through Request, which joins both steps.
 * Limits, delimiters spread over several reads and the lifetime of temporary files get tests of
 * their own.
 */
#include "lib/http/multipart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace http {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// The boundary must match the XyZ written into the bodies and passed by parse().
constexpr const char* kType = "multipart/form-data; boundary=XyZ";

// The Body lives only during this call, so the returned form must not depend on it. The default
// budget is 32 MiB.
base::Result<MultipartForm> parse(std::string body, std::uint64_t maxMemory = 32 << 20) {
  Body b(std::move(body));
  return ParseMultipart(b, "XyZ", maxMemory);
}

// Makes one complete file part. The last CRLF belongs to the delimiter that follows, not to the
// content, so the caller must append another part or the closing --XyZ--.
std::string filePart(const std::string& field, const std::string& filename,
                     const std::string& content) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + filename +
         "\"\r\nContent-Type: text/csv\r\n\r\n" + content + "\r\n";
}

TEST(MultipartBoundary, ContentTypes) {
  // Type and parameter names ignore case, blanks around ';' and '=' are allowed, and a backslash
  // in a quoted value escapes the next character.
  EXPECT_EQ(*MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(*MultipartBoundary("Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b:c\""), "a b:c");
  EXPECT_EQ(*MultipartBoundary("multipart/form-data ;boundary = \"q\\\"d\" ; x=y "), "q\"d");
  // The first plain value counts, unless an extended one comes, before or after it.
  EXPECT_EQ(*MultipartBoundary("multipart/form-data; boundary=a; boundary=b"), "a");
  // The extended form names its charset and is percent-decoded, so a%20b becomes "a b". It wins
  // over the plain one in either order.
  EXPECT_EQ(*MultipartBoundary("multipart/form-data; boundary*=UTF-8''a%20b; boundary=c"), "a b");
  EXPECT_EQ(*MultipartBoundary("multipart/form-data; boundary=c; boundary*=UTF-8''a%20b"), "a b");
  // There are two kinds of failure. A wrong type or a malformed parameter gives the first message;
  // a well-formed value with no usable boundary gives the second. So boundary= with nothing after
  // it is malformed, while a quoted empty string counts as missing. The extended form without a
  // charset part is malformed too.
  const std::pair<std::string, std::string> bad[] = {
      {"", "request Content-Type isn't multipart/form-data"},
      {"application/x-www-form-urlencoded", "request Content-Type isn't multipart/form-data"},
      {"multipart/form-data; boundary=\"unterminated",
       "request Content-Type isn't multipart/form-data"},
      // A malformed parameter after the boundary spoils the whole value.
      {"multipart/form-data; boundary=abc; charset=\"utf-8",
       "request Content-Type isn't multipart/form-data"},
      {"multipart/form-data; boundary=abc def", "request Content-Type isn't multipart/form-data"},
      {"multipart/form-data; =abc", "request Content-Type isn't multipart/form-data"},
      {"multipart/form-data; boundary=", "request Content-Type isn't multipart/form-data"},
      {"multipart/form-data; boundary*=abc", "request Content-Type isn't multipart/form-data"},
      {"multipart/form-data", "no multipart boundary param in Content-Type"},
      {"multipart/form-data; charset=utf-8", "no multipart boundary param in Content-Type"},
      {"multipart/form-data; boundary=\"\"", "no multipart boundary param in Content-Type"},
  };
  for (const auto& [type, want] : bad) {
    auto got = MultipartBoundary(type);
    ASSERT_FALSE(got) << type;
    EXPECT_EQ(got.error().Message(), want) << type;
  }
}

TEST(ParseMultipart, Good) {
  // The body mixes ordinary parts with edge cases: blanks after a boundary, a folded header line,
  // and --XyZ in mid-line or followed by more text, both of which are content. The part without a
  // field name and the one with an unterminated filename are left out without failing the parse.
  auto form = parse(
      "preamble to ignore\r\n" + filePart("teachers_import", "t.csv", "NOME,COGNOME\r\nA,B\r\n") +
      "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nfirst\r\n"
      "--XyZ  \r\ncontent-disposition: form-data;\r\n name=\"note\"\r\n\r\nsecond --XyZ not a "
      "boundary\r\n--XyZx\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n\r\n\r\n"
      "--XyZ\r\nContent-Disposition: attachment\r\n\r\nno field\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"bad\"; filename=\"open\r\n\r\nx\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename*=UTF-8''caff%C3%A8.csv\r\n"
      "\r\n\r\n"
      "--XyZ--\r\nepilogue");
  ASSERT_TRUE(form) << form.error().Message();
  EXPECT_THAT(
      form->Value.Entries(),
      ElementsAre(Pair("note", ElementsAre("first", "second --XyZ not a boundary\r\n--XyZx")),
                  Pair("empty", ElementsAre(""))));
  // Only teachers_import and f count as files. The filename*= parameter alone is enough to make a
  // part a file, even with empty content.
  ASSERT_EQ(form->Files.size(), 2u);
  const UploadedFile* csv = form->File("teachers_import");
  ASSERT_NE(csv, nullptr);
  EXPECT_EQ(csv->Filename, "t.csv");
  EXPECT_EQ(csv->Header.Get("content-type"), "text/csv");
  EXPECT_EQ(*csv->ReadAll(), "NOME,COGNOME\r\nA,B\r\n");
  // 14 bytes for the first line and 5 for the second, each with its CRLF. The CRLF before the next
  // boundary is not counted.
  EXPECT_EQ(csv->Size, 19u);
  EXPECT_EQ(form->File("f")->Filename, "caff\xC3\xA8.csv");
  EXPECT_EQ(*form->File("f")->ReadAll(), "");
  EXPECT_EQ(form->File("empty"), nullptr) << "a file input left empty is a plain value";

  // A closing delimiter alone is a valid empty form, whereas a body with no delimiter at all is an
  // error.
  auto none = parse("--XyZ--");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Files.empty());
}

TEST(ParseMultipart, Bad) {
  // The message depends on where the input stops: before a boundary, inside a part header or
  // inside the content. A continuation line is malformed when no header line comes before it.
  const std::pair<std::string, std::string> cases[] = {
      {"", "multipart: no opening boundary found"},
      {"just text", "multipart: no opening boundary found"},
      {"--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue",
       "multipart: unexpected end of body"},
      {"--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n",
       "multipart: unexpected end of body in part header"},
      {"--XyZ\r\nno colon here\r\n\r\nx\r\n--XyZ--",
       "multipart: malformed part header line \"no colon here\""},
      {"--XyZ\r\n continued\r\n\r\nx\r\n--XyZ--",
       "multipart: malformed part header line \" continued\""},
      {"--XyZ\rX", "multipart: malformed boundary line"},
      {"--XyZ\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n--XyZ--",
       "multipart: part header too large"},
  };
  for (const auto& [body, want] : cases) {
    auto got = parse(body);
    // The body is cut to 60 bytes because one case is over 70000 bytes long.
    ASSERT_FALSE(got) << body.substr(0, 60);
    EXPECT_EQ(got.error().Message(), want) << body.substr(0, 60);
  }
}

TEST(ParseMultipart, ValuesHaveALimit) {
  // A plain value that is too big makes the parse fail, unlike a file, which moves to a temporary
  // file when the budget is short.
  std::string big(11 << 20, 'v');
  auto got = parse(
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + big + "\r\n--XyZ--", 1024);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "multipart: message too large");
}

// Every split of the body into reads must give the same form: the delimiter may straddle
// the read boundary at any byte.
TEST(ParseMultipart, DelimiterAcrossReadBoundaries) {
  // Three bytes short of 64 KiB. Each shift moves the closing delimiter one byte further along the
  // input, and the size check catches a delimiter byte kept as content or a content byte lost.
  std::string content(64 * 1024 - 3, 'c');
  for (std::size_t shift = 0; shift < 12; ++shift) {
    std::string body = std::string(shift, 'p') + "\r\n" + filePart("f", "a", content) + "--XyZ--";
    auto form = parse(body);
    ASSERT_TRUE(form) << shift << ": " << form.error().Message();
    EXPECT_EQ(form->File("f")->Size, content.size()) << shift;
  }
}

// Blanks may pad a boundary line over many reads; the scan resumes where it stopped, and
// what follows the blanks still decides whether the boundary delimits.
TEST(ParseMultipart, BlanksAfterABoundaryAcrossReads) {
  // Blanks are spaces or tabs, as the second boundary below shows.
  std::string blanks(300 * 1024, ' ');
  auto padded =
      parse("--XyZ" + blanks + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ" +
            blanks + "\t\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--XyZ--");
  ASSERT_TRUE(padded) << padded.error().Message();
  EXPECT_THAT(padded->Value.Entries(),
              ElementsAre(Pair("a", ElementsAre("1")), Pair("b", ElementsAre("2"))));
  // Blanks and then more text: the would-be boundary was content.
  auto content = parse("--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--XyZ" +
                       blanks + "y\r\n--XyZ--");
  ASSERT_TRUE(content) << content.error().Message();
  EXPECT_EQ(content->Value.Get("a"), "x\r\n--XyZ" + blanks + "y");
}

TEST(ParseMultipart, PartsHaveALimit) {
  std::string body;
  // The <= makes 10001 parts, one over the limit.
  for (int i = 0; i <= 10000; ++i)
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\n\r\n";
  auto over = parse(body + "--XyZ--");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "multipart: too many parts (more than 10000)");
  // Searching from index 1 skips the boundary at the start and finds the second one, so exactly
  // the first part is removed and 10000 remain. The closing delimiter does not count as a part.
  body.erase(0, body.find("--XyZ", 1));
  auto at = parse(body + "--XyZ--");
  ASSERT_TRUE(at) << at.error().Message();
  EXPECT_EQ(at->Value.All("k").size(), 10000u);
}

TEST(ParseMultipart, FilesBeyondTheBudgetGoToTemporaryFiles) {
  std::string small(1000, 's');
  std::string large(3000, 'L');
  std::string path;
  {
    // With a budget of 2500, a takes 1000 and leaves 1500. The 3000 bytes of b do not fit and go
    // to disk without using up the budget, so c still fits in memory.
    auto form = parse(filePart("a", "a", small) + filePart("b", "b", large) +
                          filePart("c", "c", small) + "--XyZ--",
                      2500);
    ASSERT_TRUE(form) << form.error().Message();
    EXPECT_EQ(form->File("a")->TempPath(), "");
    path = form->File("b")->TempPath();
    ASSERT_NE(path, "");
    EXPECT_EQ(std::filesystem::file_size(path), large.size());
    EXPECT_EQ(*form->File("b")->ReadAll(), large);
    EXPECT_EQ(form->File("c")->TempPath(), "") << "the budget left still holds it";
    // The temporary file is shared between copies and deleted with the last one. Assigning an
    // error destroys the form and its files, so from here until the end of the block only this
    // copy keeps the path alive.
    UploadedFile copy = *form->File("b");
    form = base::Error("dropped");
    EXPECT_TRUE(std::filesystem::exists(path)) << "a copy keeps the file";
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Request, FormFileThroughTheRequest) {
  // Declared outside the block so that the path can still be checked once the request and the file
  // object are gone.
  std::string path;
  {
    // The content is one byte over 32 MiB, just enough to need a temporary file.
    auto r = Request::Make("POST", "/teachers/import?q=1",
                           filePart("teachers_import", "t.csv", std::string((32 << 20) + 1, 'x')) +
                               "--XyZ\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n"
                               "--XyZ--\r\n");
    ASSERT_TRUE(r);
    r->Header().Set("Content-Type", kType);
    auto file = r->FormFile("teachers_import");
    ASSERT_TRUE(file) << file.error().Message();
    path = file->TempPath();
    EXPECT_NE(path, "") << "a part over 32 MiB is not held in memory";
    EXPECT_EQ(file->Size, (32u << 20) + 1);
    EXPECT_EQ(r->FormFile("other").error().Message(), "http: no such file");
    // Plain multipart values and query values are both found through FormValue once the body has
    // been parsed as multipart.
    EXPECT_EQ(r->FormValue("k"), "v");
    EXPECT_EQ(r->FormValue("q"), "1");
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "removed when the request ends";

  // FormFile passes on the errors of both steps: the first two requests fail while the boundary is
  // read, the third while the body is parsed.
  auto plain = Request::Make("POST", "/", "a=b");
  plain->Header().Set("Content-Type", "application/x-www-form-urlencoded");
  EXPECT_EQ(plain->FormFile("f").error().Message(),
            "request Content-Type isn't multipart/form-data");
  auto noBoundary = Request::Make("POST", "/", "");
  noBoundary->Header().Set("Content-Type", "multipart/form-data");
  EXPECT_EQ(noBoundary->FormFile("f").error().Message(),
            "no multipart boundary param in Content-Type");
  auto broken = Request::Make("POST", "/", "--XyZ\r\n");
  broken->Header().Set("Content-Type", kType);
  EXPECT_EQ(broken->FormFile("f").error().Message(),
            "multipart: unexpected end of body in part header");
}

}  // namespace
}  // namespace http
