// `orvane timetable generate FILE.fet [--seconds N] [--seed S] [--threads T] --out DIR`:
// a school file timetabled without a database. Writes DIR/<name>_activities.xml (each
// lesson's day, hour and room) and DIR/<name>_data.fet (the school as read), prints one
// JSON line of figures on stdout and progress on stderr.
#include <fmt/core.h>

#include <boost/json.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/main/main.h"
#include "timetable/fet.h"
#include "timetable/generator.h"

namespace {

constexpr const char* usage =
    "usage: orvane timetable generate FILE.fet [--seconds N] [--seed S] [--threads T] --out DIR\n";

// Status 1 means no result was completed; a finished run returns 0 or 2 at the end of
// timetableCommand.
int fail(const std::string& message) {
  fmt::print(stderr, "orvane timetable: {}\n", message);
  return 1;
}

bool writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Flushed before the test, so that an error on text still in the buffer is seen. A file that
  // could not be opened gives false here too.
  return static_cast<bool>(out.flush());
}

// The whole text has to be the number: "30s" is refused because parsing stops before `end`.
template <class T>
bool number(const char* text, T& out) {
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, out);
  return ec == std::errc() && p == end;
}

}  // namespace

int timetableCommand(int argc, char** argv) {
  if (argc < 4 || std::string(argv[2]) != "generate") return fail(usage);
  std::filesystem::path input = argv[3], outDir;
  timetable::Options options;
  for (int i = 4; i < argc; ++i) {
    std::string flag = argv[i];
    // Each flag takes a value, so a flag in last place is an error. This check also keeps the
    // `++i` below within argv.
    if (i + 1 >= argc) return fail(usage);
    const char* value = argv[++i];
    bool ok = flag == "--seconds"   ? number(value, options.seconds)
              : flag == "--seed"    ? number(value, options.seed)
              : flag == "--threads" ? number(value, options.threads)
              : flag == "--out"     ? (outDir = value, true)
                                    : false;
    if (!ok) return fail(fmt::format("bad option {} {}\n{}", flag, value, usage));
  }
  if (outDir.empty()) return fail(usage);

  std::ifstream in(input, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {}: {}", input.string(), std::strerror(errno)));
  std::stringstream text;
  text << in.rdbuf();
  base::Result<timetable::FetImport> school = timetable::ReadFet(text.str());
  if (!school) return fail(fmt::format("{}: {}", input.string(), school.error().Message()));
  for (const auto& [kind, count] : school->report.otherKinds)
    fmt::print(stderr, "not enforced: {} constraint{} of kind {}\n", count, count == 1 ? "" : "s",
               kind);

  // -1 means that no timetable without broken hard constraints has been seen yet.
  double softAtFeasible = -1;
  // `lastLine` starts at -1 so that a report at 0 seconds is printed; later ones wait until a
  // second has passed since the last line. The feasible figure is noted before that check, so a
  // report that is not printed still counts.
  options.progress = [&, lastLine = -1.0](const timetable::Progress& p) mutable {
    if (p.hardBroken == 0 && softAtFeasible < 0) softAtFeasible = p.softBroken;
    if (p.seconds - lastLine < 1) return;
    lastLine = p.seconds;
    fmt::print(stderr,
               "{:6.1f} s: {}/{} lessons placed, {} must broken, {:.2f} preferences broken\n",
               p.seconds, p.placed, p.lessons, p.hardBroken, p.softBroken);
  };
  base::Result<timetable::Outcome> out = timetable::Generate(school->model, options);
  if (!out)
    return fail(fmt::format("{} cannot be timetabled:\n{}", input.string(), out.error().Message()));
  // Covers a run whose final outcome has no broken hard constraint although no progress report
  // showed one.
  if (out->hardBroken == 0 && softAtFeasible < 0) softAtFeasible = out->softBroken;

  std::error_code ec;
  // With `ec` a failure is returned instead of thrown, and a directory that already exists is not
  // an error.
  std::filesystem::create_directories(outDir, ec);
  // For "schools/north.fet" the stem is "north", giving north_activities.xml and north_data.fet.
  std::string name = input.stem().string();
  // The conditions run in order and stop at the first failure, so nothing is written without the
  // directory, and a failed second file leaves the first in place.
  if (ec ||
      !writeFile(outDir / (name + "_activities.xml"),
                 timetable::WriteFetTimetable(school->model, out->timetable)) ||
      !writeFile(outDir / (name + "_data.fet"), timetable::WriteFet(school->model)))
    return fail(fmt::format("cannot write into {}", outDir.string()));

  boost::json::object figures{
      {"file", input.string()},
      {"lessons", out->last.lessons},
      {"hardBroken", out->hardBroken},
      {"softBroken", out->softBroken},
      {"secondsToFeasible", out->secondsToFeasible},
      {"softAtFeasible", softAtFeasible},
      {"seconds", out->last.seconds},
  };
  fmt::print("{}\n", boost::json::serialize(figures));
  // Status 2 tells a script that the files and figures were written but hard constraints remain
  // broken.
  return out->hardBroken == 0 ? 0 : 2;
}
