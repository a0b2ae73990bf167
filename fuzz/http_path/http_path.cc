// Request targets through target parsing, path cleaning, routing and the file server. A
// file outside the served root must never come back, whatever the target.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/http/file_server.h"
#include "lib/http/recorder.h"
#include "lib/http/router.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "outside-the-root";

struct Fixture {
  fs::path base;
  http::Router router;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "orvane-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    base = pattern;
    fs::create_directories(base / "root" / "css");
    std::ofstream(base / "root" / "css" / "a.css") << "inside";
    std::ofstream(base / "secret.txt") << kSecret;
    fs::create_symlink(base / "secret.txt", base / "root" / "link.txt");
    router.Handle("/subjects/{id}", {"GET"}, [](http::ResponseWriter& w, http::Request& r) {
      if (r.PathValue("id").empty() || r.PathValue("id").find('/') != std::string_view::npos) {
        std::abort();
      }
      w.Write("show");
    });
    router.Handle("/teachers/{id}/subjects/{subject_id}/delete", {},
                  [](http::ResponseWriter& w, http::Request&) { w.Write("delete"); });
    router.Prefix("/", {}, http::FileServer((base / "root").string()));
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

// True when a clean path still holds an empty, "." or ".." segment (a final empty one is
// the trailing slash).
bool unclean(const std::string& p) {
  std::size_t start = 1;
  while (start < p.size()) {
    std::size_t slash = p.find('/', start);
    std::string seg =
        p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return true;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  std::string input(reinterpret_cast<const char*>(data), size);

  if (!input.empty() && input.front() == '/') {
    std::string clean = http::CleanPath(input);
    if (clean.empty() || clean.front() != '/' || http::CleanPath(clean) != clean) std::abort();
    if (clean.find('%') == std::string::npos && unclean(clean)) std::abort();
  }

  auto r = http::Request::Make("GET", input);
  if (!r) return 0;
  http::ResponseRecorder w;
  fixture.router(w, *r);
  if (w.Status() == 0) std::abort();
  // Redirects echo the target; only a served page could leak the file.
  if (w.Status() == 200 && w.BodyText().find(kSecret) != std::string::npos) std::abort();
  return 0;
}
