/*
 * Runs a FileServer handler against a real directory tree and checks what a client gets back. The
 * fixture builds a fresh temporary tree for each test, with a served root, a neighbour directory
 * outside it and links between them, and get() sends one request into a recorder. The tests cover
 * file contents and types, directory listings, conditional requests and redirects, and that paths
 * or links leading out of the root end in a plain 404.
 */
#include "lib/http/file_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/http/recorder.h"

namespace http {
namespace {

namespace fs = std::filesystem;

// outside/secret.txt lies next to the served root/, which holds links that lead out.
class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvane-files-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable, and it holds the
    // real path afterwards. base_ is set only once this has succeeded.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    fs::path root = base_ / "root";
    fs::create_directories(root / "css");
    fs::create_directories(root / "docs" / "sub");
    fs::create_directories(base_ / "outside");
    write(root / "index.html", "<h1>home</h1>");
    write(root / "css" / "site.css", "body{}");
    write(root / "docs" / "a b.txt", "spaced");
    // The name needs different escapes in a link target and in HTML text. The content passes its
    // length, 2, because it starts with a NUL byte.
    write(root / "docs" / "<x>.dat", std::string("\x00\x01", 2));
    write(base_ / "outside" / "secret.txt", "secret");
    fs::create_symlink(base_ / "outside" / "secret.txt", root / "leak.txt");
    fs::create_symlink(base_ / "outside", root / "leakdir");
    fs::create_symlink(root / "css" / "site.css", root / "docs" / "inside.css");
    // This link sits in a directory that gets listed, next to inside.css, so the listing must tell
    // the two apart by where they lead.
    fs::create_symlink(base_ / "outside" / "secret.txt", root / "docs" / "out.txt");
    server_ = FileServer(root.string());
  }
  // remove_all deletes symbolic links themselves and does not follow them.
  void TearDown() override { fs::remove_all(base_); }

  static void write(const fs::path& p, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the content is written out
    // before a request reads it.
    std::ofstream(p, std::ios::binary) << content;
  }

  ResponseRecorder get(const std::string& target, const std::string& method = "GET") {
    auto r = Request::Make(method, target);
    EXPECT_TRUE(r) << target;
    ResponseRecorder w;
    server_(w, *r);
    return w;
  }

  fs::path base_;
  Handler server_;
};

TEST_F(FileServerTest, ServesFilesAndDirectories) {
  auto css = get("/css/site.css");
  EXPECT_EQ(css.Status(), 200);
  EXPECT_EQ(css.BodyText(), "body{}");
  EXPECT_EQ(css.SentHeader().Get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_NE(css.SentHeader().Get("Last-Modified"), "");

  EXPECT_EQ(get("/docs/a%20b.txt").BodyText(), "spaced");
  EXPECT_EQ(get("/docs/%3Cx%3E.dat").SentHeader().Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(get("/docs/inside.css").BodyText(), "body{}") << "a link that stays inside is served";
  EXPECT_EQ(get("/css/site.css", "POST").BodyText(), "body{}");

  auto home = get("/");
  EXPECT_EQ(home.BodyText(), "<h1>home</h1>");
  EXPECT_EQ(home.SentHeader().Get("Content-Type"), "text/html; charset=utf-8");

  auto listing = get("/docs/");
  EXPECT_EQ(listing.Status(), 200);
  EXPECT_EQ(listing.SentHeader().Get("Content-Type"), "text/html; charset=utf-8");
  // The order is by byte value: '<' (0x3C) sorts before 'a'. Hrefs are percent-encoded while the
  // link text is HTML-escaped, and a directory gets a trailing slash in both.
  EXPECT_EQ(listing.BodyText(),
            "<!doctype html>\n<meta charset=\"utf-8\">\n<pre>\n"
            "<a href=\"%3Cx%3E.dat\">&lt;x&gt;.dat</a>\n"
            "<a href=\"a%20b.txt\">a b.txt</a>\n"
            "<a href=\"inside.css\">inside.css</a>\n"
            "<a href=\"sub/\">sub/</a>\n</pre>\n")
      << "a link leading out is not listed";

  auto since = Request::Make("GET", "/css/site.css");
  // Sending back the server's own Last-Modified value means the file counts as unchanged, whatever
  // time it was created.
  since->Header().Set("If-Modified-Since", css.SentHeader().Get("Last-Modified"));
  ResponseRecorder notModified;
  server_(notModified, *since);
  EXPECT_EQ(notModified.Status(), 304);
  EXPECT_EQ(notModified.BodyText(), "");
}

TEST_F(FileServerTest, Redirects) {
  // The index.html redirect goes by name alone: docs has no such file, yet the request is sent to
  // /docs/. A directory without its slash gets one, which relative links in a listing need, and
  // the query is carried over.
  const std::pair<std::string, std::string> cases[] = {
      {"/index.html", "/"},
      {"/docs/index.html?x=1", "/docs/?x=1"},
      {"/docs", "/docs/"},
      {"/docs/sub?y", "/docs/sub/?y"},
  };
  for (const auto& [target, location] : cases) {
    auto w = get(target);
    EXPECT_EQ(w.Status(), 301) << target;
    EXPECT_EQ(w.SentHeader().Get("Location"), location) << target;
  }
}

TEST_F(FileServerTest, NothingOutsideTheRootIsServed) {
  // Dots and slashes appear both plain and percent-encoded, so a check made only before decoding
  // would miss some. The %00 stays as text in the target and would cut the name to site.css if it
  // reached a C string call. A slash after a regular file does not match that file either.
  for (const char* target : {
           "/missing.txt",
           "/../outside/secret.txt",
           "/css/../../outside/secret.txt",
           "/%2e%2e/outside/secret.txt",
           "/css/%2E%2E/%2e%2e/outside/secret.txt",
           "/..%2Foutside%2Fsecret.txt",
           "/css%2F..%2F..%2Foutside%2Fsecret.txt",
           "/leak.txt",
           "/leakdir/secret.txt",
           "/leakdir/",
           "/css/site.css%00.png",
           "/css/site.css/",
           "/..",
       }) {
    auto w = get(target);
    if (std::string(target) == "/..") {
      // Cleaning stops at the root, which is served.
      EXPECT_EQ(w.Status(), 301) << target;
      EXPECT_EQ(w.SentHeader().Get("Location"), "/");
      continue;
    }
    EXPECT_EQ(w.Status(), 404) << target;
    EXPECT_EQ(w.BodyText(), "404 page not found\n") << target;
    EXPECT_EQ(w.BodyText().find("secret"), std::string::npos) << target;
  }
}

TEST(FileServer, MissingRootIsNotFound) {
  auto r = Request::Make("GET", "/x");
  ResponseRecorder w;
  // Making the handler for a missing directory does not fail; the request is what gets the 404.
  FileServer("/nonexistent/orvane/root")(w, *r);
  EXPECT_EQ(w.Status(), 404);
}

}  // namespace
}  // namespace http
