// Renders a 1,000-row teacher list (five fields and one predicate-shaped method call per
// row) through the template engine, and the same bytes through a hand-written loop, in
// the same process; prints ns per row for both and their ratio.
//
//   build/bench/tmpl/bench_tmpl [rounds [engine|baseline]]   (one side only: for profiling)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "lib/base/error.h"
#include "lib/tmpl/tmpl.h"

namespace {

struct Record {
  std::uint64_t ID = 0;
  static constexpr std::string_view EmbeddedName = "Record";
};
BOOST_DESCRIBE_STRUCT(Record, (), (ID))

struct Teacher : Record {
  std::string Name;
  std::string Surname;
  std::string Email;
  std::int64_t Hours = 0;
  std::string ClassName;

  base::Result<bool> HasClass(std::string name) const { return name == ClassName; }
};
BOOST_DESCRIBE_STRUCT(Teacher, (Record), (Name, Surname, Email, Hours, ClassName, HasClass))

struct TeachersPage {
  std::vector<Teacher> Teachers;
};
BOOST_DESCRIBE_STRUCT(TeachersPage, (), (Teachers))

constexpr const char* kTemplate =
    "{{range .Teachers}}<tr><td><a href=\"/teachers/{{.ID}}\">{{.Name}}</a></td>"
    "<td>{{.Surname}}</td><td>{{.Email}}</td><td>{{.Hours}}</td>"
    "<td>{{if .HasClass \"1A\"}}yes{{else}}no{{end}}</td></tr>\n{{end}}";

void escapeHTML(std::string_view s, std::string& out) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '+':
        out += "&#43;";
        break;
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      default:
        out.push_back(c);
    }
  }
}

void handWritten(const TeachersPage& page, std::string& out) {
  for (const Teacher& t : page.Teachers) {
    out += "<tr><td><a href=\"/teachers/";
    out += std::to_string(t.ID);
    out += "\">";
    escapeHTML(t.Name, out);
    out += "</a></td><td>";
    escapeHTML(t.Surname, out);
    out += "</td><td>";
    escapeHTML(t.Email, out);
    out += "</td><td>";
    out += std::to_string(t.Hours);
    out += "</td><td>";
    auto has = t.HasClass("1A");
    out += *has ? "yes" : "no";
    out += "</td></tr>\n";
  }
}

struct StringWriter : tmpl::Writer {
  std::string out;
  void Write(std::string_view chunk) override { out.append(chunk); }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string only = argc > 2 ? argv[2] : "";
  constexpr int kRows = 1000;
  TeachersPage page;
  for (int i = 0; i < kRows; ++i) {
    Teacher t;
    t.ID = static_cast<std::uint64_t>(i + 1);
    t.Name = "Name" + std::to_string(i);
    t.Surname = i % 7 == 0 ? "D'Angelo" : "Surname" + std::to_string(i);
    t.Email = "name" + std::to_string(i) + ".surname@school.example";
    t.Hours = 18 - i % 5;
    t.ClassName = i % 3 == 0 ? "1A" : "2B";
    page.Teachers.push_back(std::move(t));
  }

  tmpl::Set set;
  if (base::Error err = set.Parse("teachers", kTemplate)) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  StringWriter engine;
  std::string baseline;
  if (base::Error err = set.Execute(engine, "teachers", page)) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  handWritten(page, baseline);
  if (engine.out != baseline) {
    std::fprintf(stderr, "the template and the hand-written loop disagree\n");
    return 1;
  }

  // Alternating rounds in this thread's CPU time, so that both sides see the same machine
  // load and time spent preempted is not counted; the 10th percentile of each side stands
  // for its speed (the very best round can be a clock glitch on a shared machine).
  auto cpuNow = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
  };
  auto time = [&](auto&& f) {
    double start = cpuNow();
    f();
    return cpuNow() - start;
  };
  std::vector<double> baseRounds, tmplRounds;
  for (int i = 0; i < rounds; ++i) {
    if (only != "engine")
      baseRounds.push_back(time([&] {
        baseline.clear();
        handWritten(page, baseline);
      }));
    if (only != "baseline")
      tmplRounds.push_back(time([&] {
        engine.out.clear();
        (void)set.Execute(engine, "teachers", page);
      }));
  }
  auto percentile10 = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 10];
  };
  double base = percentile10(baseRounds), tmplNs = percentile10(tmplRounds);
  std::printf("tmpl: %d rows, %zu bytes\n", kRows, baseline.size());
  std::printf("baseline (hand-written loop): %.1f ns/row\n", base / kRows);
  std::printf("template engine:              %.1f ns/row\n", tmplNs / kRows);
  std::printf("ratio: %.2fx\n", tmplNs / base);
  return 0;
}
