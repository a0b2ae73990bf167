// Any text gives either records or exactly one well-formed error. Records hold valid
// UTF-8 text under the same keys, and writing them out fully quoted reads back the same
// (but for a CR LF inside a value, which can only read back as LF).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "datasource/edt/edt.h"
#include "lib/text/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void appendQuoted(std::string& out, const std::string& s) {
  out.push_back('"');
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string crlfAsLf(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

// The records as a CSV text of their own: a header row of the keys, then one row each.
std::string written(const edt::EDT& e) {
  std::string out;
  const auto& records = e.Records();
  for (std::size_t i = 0; i < records[0].Size(); ++i) {
    if (i) out.push_back(',');
    appendQuoted(out, records[0].Key(i));
  }
  for (const datasource::ImportRecord& r : records) {
    out.push_back('\n');
    for (std::size_t i = 0; i < r.Size(); ++i) {
      if (i) out.push_back(',');
      appendQuoted(out, *r.At(i).Text());
    }
  }
  return out;
}

void checkError(std::string_view data, const std::string& message) {
  static const std::regex format(
      "line ([0-9]+), column ([0-9]+): (bare \" in non-quoted-field|extraneous \" in field|"
      "wrong number of fields in line)");
  if (message == "empty CSV text: no header row") return;
  std::smatch m;
  check(std::regex_match(message, m, format));
  std::size_t lines = 1;
  for (char c : data) lines += c == '\n';
  std::size_t line = std::stoul(m[1].str());
  check(line >= 1 && line <= lines);
  check(std::stoul(m[2].str()) <= data.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  base::Result<edt::EDT> e = edt::NewImporter(data, {{"NOME", "name"}, {"a", "b"}});
  if (!e) {
    checkError(data, e.error().Message());
    return 0;
  }
  const auto& records = e->Records();
  for (const datasource::ImportRecord& r : records) {
    check(r.Size() >= 1 && r.Size() == records[0].Size());
    for (std::size_t i = 0; i < r.Size(); ++i) {
      check(r.Key(i) == records[0].Key(i));
      check(r.At(i).Text() && text::ValidUtf8(*r.At(i).Text()));
    }
  }
  if (records.empty()) return 0;
  std::set<std::string> keys;
  for (std::size_t i = 0; i < records[0].Size(); ++i) keys.insert(crlfAsLf(records[0].Key(i)));
  if (keys.size() != records[0].Size()) return 0;  // two keys that read back as one

  std::string again = written(*e);
  base::Result<edt::EDT> reread = edt::NewImporter(again, {});
  check(static_cast<bool>(reread));
  check(reread->Records().size() == records.size());
  for (std::size_t n = 0; n < records.size(); ++n) {
    const datasource::ImportRecord& a = records[n];
    const datasource::ImportRecord& b = reread->Records()[n];
    check(a.Size() == b.Size());
    for (std::size_t i = 0; i < a.Size(); ++i) {
      check(crlfAsLf(a.Key(i)) == b.Key(i) && crlfAsLf(*a.At(i).Text()) == *b.At(i).Text());
    }
  }
  return 0;
}
