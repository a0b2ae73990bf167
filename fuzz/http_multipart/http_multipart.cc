// Multipart bodies: the first line is the Content-Type, the rest the body. Every input
// gives a form or one error; a small memory budget sends files to temporary files too, and
// each file reads back at its recorded size.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/http/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t nl = input.find('\n');
  std::string type =
      nl == std::string::npos ? "multipart/form-data; boundary=XyZ" : input.substr(0, nl);
  std::string rest = nl == std::string::npos ? input : input.substr(nl + 1);

  auto boundary = http::MultipartBoundary(type);
  if (!boundary) {
    if (boundary.error().Message().empty()) std::abort();
    return 0;
  }
  std::string path;
  {
    http::Body body(rest);
    auto form = http::ParseMultipart(body, *boundary, 64);
    if (!form) {
      if (form.error().Message().rfind("multipart: ", 0) != 0) std::abort();
      return 0;
    }
    for (const auto& file : form->Files) {
      auto content = file.ReadAll();
      if (!content || content->size() != file.Size) std::abort();
      if (!file.TempPath().empty()) path = file.TempPath();
    }
  }
  if (!path.empty() && std::filesystem::exists(path)) std::abort();
  return 0;
}
