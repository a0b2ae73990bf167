// Any text gives either a school or one error that says where ("line L, column C: ...",
// within the text). A school read is written and read again to the same model, and an
// activities timetable read against it names only its own lessons, days and hours.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "timetable/fet.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkError(std::string_view data, const std::string& message) {
  static const std::regex format("line ([0-9]+), column ([0-9]+): .+");
  std::smatch m;
  check(std::regex_match(message, m, format));
  std::size_t lines = 1;  // XML ends a line at LF, CR or CR LF
  for (std::size_t i = 0; i < data.size(); ++i)
    lines += data[i] == '\n' || (data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n'));
  check(std::stoul(m[1].str()) >= 1 && std::stoul(m[1].str()) <= lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  auto school = timetable::ReadFet(data);
  if (!school) {
    if (school.error().Message() != "the document is larger than 2 GiB")
      checkError(data, school.error().Message());
    auto table = timetable::ReadFetTimetable(data, timetable::Model{});
    check(!table || table->empty());  // an empty school has no lesson to place
    return 0;
  }
  const timetable::Model& m = school->model;
  auto again = timetable::ReadFet(timetable::WriteFet(m));
  check(static_cast<bool>(again));
  check(again->model == m);
  auto table = timetable::ReadFetTimetable(data, m);
  if (table) {
    for (const timetable::Placement& p : *table) {
      check(p.start.day >= 0 && p.start.day < static_cast<int>(m.days.size()));
      check(p.start.hour >= 0 && p.start.hour < static_cast<int>(m.hours.size()));
    }
  }
  return 0;
}
