// Reads a CSV whose header row holds N distinct columns (and one data row), against the
// same N fields laid out as one column of N rows, in the same process: a header costs as
// much per field as a column does, whatever its width, when both ratios stay near 1.
//
//   build/bench/edt/bench_edt [columns]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "datasource/edt/edt.h"

namespace {

double secondsToRead(const std::string& csv) {
  auto best = std::chrono::duration<double>::max();
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    auto parsed = edt::NewImporter(csv, {{"C7", "name"}});
    auto took = std::chrono::steady_clock::now() - start;
    if (!parsed) {
      std::fprintf(stderr, "%s\n", parsed.error().Message().c_str());
      std::exit(1);
    }
    best = std::min<std::chrono::duration<double>>(best, took);
  }
  return best.count();
}

// N columns in one header row, and one data row.
std::string wide(int n) {
  std::string header, row;
  for (int i = 0; i < n; ++i) {
    header += (i ? ",C" : "C") + std::to_string(i);
    row += (i ? ",v" : "v") + std::to_string(i);
  }
  return header + "\n" + row + "\n";
}

// One column of N rows: the same number of fields, read row by row.
std::string tall(int n) {
  std::string csv = "C\n";
  for (int i = 1; i < 2 * n; ++i) csv += "v" + std::to_string(i) + "\n";
  return csv;
}

}  // namespace

int main(int argc, char** argv) {
  int columns = argc > 1 ? std::atoi(argv[1]) : 100000;
  double small = secondsToRead(wide(columns / 100)) * 100;
  double header = secondsToRead(wide(columns));
  double column = secondsToRead(tall(columns));
  std::printf(
      "header of %d columns: %.1f ns per column; as one column of rows: %.1f ns per field\n",
      columns, header / columns * 1e9, column / (2.0 * columns) * 1e9);
  std::printf(
      "header / same fields as rows: %.2f (goal <= 4; a header searched column by column gives "
      "over 100)\n",
      header / column);
  std::printf(
      "per-column cost at %d / at %d columns: %.2f (goal <= 4 for linear reading; quadratic gives "
      "about 100)\n",
      columns, columns / 100, header / small);
  return 0;
}
