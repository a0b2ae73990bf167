// Posted forms into the school's records: the input's first byte picks the record, the
// rest is lines of key=value. Every input must decode or give one joined error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/form/form.h"
#include "orm/entities.h"

namespace {

form::Values parse(std::string_view in) {
  form::Values values;
  while (!in.empty()) {
    std::size_t end = in.find('\n');
    std::string_view line = in.substr(0, end);
    std::size_t eq = line.find('=');
    values.emplace_back(line.substr(0, eq),
                        eq == std::string_view::npos ? "" : line.substr(eq + 1));
    if (end == std::string_view::npos) break;
    in.remove_prefix(end + 1);
  }
  return values;
}

template <class T>
void decode(const form::Values& values) {
  T record;
  base::Error err = form::Decode(record, values);
  if (err && err.Message().rfind("schema: ", 0) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  form::Values values = parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  switch (data[0] % 4) {
    case 0:
      decode<orm::Teacher>(values);
      break;
    case 1:
      decode<orm::Class>(values);
      break;
    case 2:
      decode<orm::Activity>(values);
      break;
    default:
      decode<orm::Subject>(values);
      break;
  }
  return 0;
}
