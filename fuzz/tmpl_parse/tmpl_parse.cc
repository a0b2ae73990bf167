// Any template text: parsing never crashes, and a template that parses runs (over a small
// record) to its output or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "lib/base/error.h"
#include "lib/tmpl/tmpl.h"

namespace {

struct Base {
  std::uint64_t ID = 7;
  static constexpr std::string_view EmbeddedName = "Base";
};
BOOST_DESCRIBE_STRUCT(Base, (), (ID))

struct Row : Base {
  std::string Name = "<b>\"x\"</b>";
  std::vector<std::int64_t> List{1, -2};
  std::optional<std::vector<std::string>> Absent;
  std::map<std::string, std::string> Map{{"k", "v"}};
  std::map<std::uint64_t, std::string> Selected{{7, "selected"}};
  tmpl::URL Link{"/a?b=c"};
  double F = 0.5;

  base::Result<bool> Has(std::string s) const { return s == Name; }
  base::Result<std::vector<std::string>> Items(std::uint64_t n) const {
    if (n > 3) return base::Error("too many");
    return std::vector<std::string>(n, "i");
  }
};
BOOST_DESCRIBE_STRUCT(Row, (Base), (Name, List, Absent, Map, Selected, Link, F, Has, Items))

struct Page {
  std::vector<Row> Rows{Row{}, Row{}};
  Row One;
};
BOOST_DESCRIBE_STRUCT(Page, (), (Rows, One))

struct Discard : tmpl::Writer {
  void Write(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tmpl::Set set;
  if (set.Parse("t", text)) return 0;
  // Nested loops multiply; three levels over two rows are plenty to exercise them.
  std::size_t loops = 0;
  for (std::size_t p = text.find("range"); p != std::string_view::npos;
       p = text.find("range", p + 1))
    ++loops;
  if (loops > 3) return 0;
  static const Page page;
  Discard out;
  (void)set.Execute(out, "t", page);
  return 0;
}
