#include "datasource/edt/edt.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <unordered_map>

#include "lib/text/text.h"

namespace edt {
namespace {

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kExtraneousQuote = "extraneous \" in field";
constexpr std::string_view kFieldCount = "wrong number of fields in line";
constexpr std::string_view kNoRows = "empty CSV text: no header row";
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

base::Error failure(std::size_t line, std::size_t column, std::string_view message) {
  return base::Error(fmt::format("line {}, column {}: {}", line, column, message));
}

// How a field ended.
enum class End { Comma, Line, Text };

// Reads a CSV text one record at a time. Works on bytes: every character with a meaning
// of its own is ASCII, so only the text inside fields needs decoding, and characters are
// counted only when an error needs a column.
class Reader {
 public:
  // A CR that ends the text is dropped, as if it were never there.
  explicit Reader(std::string_view text)
      : s_(!text.empty() && text.back() == '\r' ? text.substr(0, text.size() - 1) : text) {}

  // Reads the next record into fields[0, count), reusing the strings already in `fields`
  // so that their buffers serve every row. False at the end of the text.
  base::Result<bool> Next(std::vector<std::string>& fields, std::size_t& count) {
    while (pos_ < s_.size()) {  // empty lines, wherever they stand
      std::size_t n = lineEndAt(pos_);
      if (n == 0) break;
      pos_ += n;
      newLine();
    }
    if (pos_ >= s_.size()) return false;

    startLine_ = line_;
    count = 0;
    for (;;) {
      if (count == fields.size()) fields.emplace_back();
      std::string& field = fields[count++];
      field.clear();
      base::Result<End> end = pos_ < s_.size() && s_[pos_] == '"' ? quoted(field) : unquoted(field);
      if (!end) return end.error();
      if (*end != End::Comma) return true;
    }
  }

  // The lines on which the record read last begins and ends.
  std::size_t RecordStart() const { return startLine_; }
  std::size_t RecordLine() const { return recordLine_; }

 private:
  // The length of the line end at `pos`: 1 for LF, 2 for CR LF, else 0.
  std::size_t lineEndAt(std::size_t pos) const {
    if (s_[pos] == '\n') return 1;
    if (s_[pos] == '\r' && pos + 1 < s_.size() && s_[pos + 1] == '\n') return 2;
    return 0;
  }

  void newLine() {
    ++line_;
    lineStart_ = pos_;
  }

  // Consumes the line end at pos_, which ends the record.
  End endRecord(std::size_t n) {
    recordLine_ = line_;
    pos_ += n;
    newLine();
    return End::Line;
  }

  End endText() {
    recordLine_ = line_;
    return End::Text;
  }

  // The number of characters on the current line before `pos`.
  std::size_t column(std::size_t pos) const {
    std::string_view line(s_.data(), pos);
    std::size_t chars = 0;
    for (std::size_t i = lineStart_; i < pos; ++chars) {
      if (static_cast<unsigned char>(line[i]) < 0x80) {
        ++i;
      } else {
        text::NextRune(line, i);
      }
    }
    return chars;
  }

  // Appends the run of ordinary characters at pos_, up to the next byte in `stops` or
  // the end of the text; a byte that begins no valid UTF-8 sequence becomes U+FFFD.
  void appendRun(std::string& field, std::string_view stops) {
    while (pos_ < s_.size()) {
      std::size_t start = pos_;
      while (pos_ < s_.size() && static_cast<unsigned char>(s_[pos_]) < 0x80 &&
             stops.find(s_[pos_]) == std::string_view::npos) {
        ++pos_;
      }
      field.append(s_.data() + start, pos_ - start);
      if (pos_ >= s_.size() || static_cast<unsigned char>(s_[pos_]) < 0x80) return;
      start = pos_;
      char32_t c = text::NextRune(s_, pos_);
      if (c == text::kReplacement && pos_ - start == 1) {
        field.append(kReplacementUtf8);
      } else {
        field.append(s_.data() + start, pos_ - start);
      }
    }
  }

  base::Result<End> unquoted(std::string& field) {
    for (;;) {
      if (pos_ >= s_.size()) return endText();
      switch (s_[pos_]) {
        case ',':
          ++pos_;
          return End::Comma;
        case '"':
          return failure(line_, column(pos_), kBareQuote);
        case '\n':
        case '\r':
          if (std::size_t n = lineEndAt(pos_)) return endRecord(n);
          field.push_back('\r');  // a CR on its own is text
          ++pos_;
          break;
        default:
          appendRun(field, ",\"\n\r");
      }
    }
  }

  // pos_ is at the opening quote.
  base::Result<End> quoted(std::string& field) {
    ++pos_;
    for (;;) {
      if (pos_ >= s_.size()) return failure(line_, column(pos_), kExtraneousQuote);
      switch (s_[pos_]) {
        case '"': {
          std::size_t quote = pos_++;
          if (pos_ >= s_.size()) return endText();
          if (s_[pos_] == '"') {
            field.push_back('"');
            ++pos_;
            break;
          }
          if (s_[pos_] == ',') {
            ++pos_;
            return End::Comma;
          }
          if (std::size_t n = lineEndAt(pos_)) return endRecord(n);
          return failure(line_, column(quote), kExtraneousQuote);
        }
        case '\n':
        case '\r':
          if (std::size_t n = lineEndAt(pos_)) {
            field.push_back('\n');
            pos_ += n;
            newLine();
          } else {
            field.push_back('\r');
            ++pos_;
          }
          break;
        default:
          appendRun(field, "\"\n\r");
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t lineStart_ = 0;
  std::size_t startLine_ = 0;
  std::size_t recordLine_ = 0;
};

}  // namespace

base::Result<EDT> NewImporter(std::string_view data, const FieldMap& fields) {
  Reader reader(data);
  std::vector<std::string> row;
  std::size_t count = 0;

  base::Result<bool> more = reader.Next(row, count);
  if (!more) return more.error();
  if (!*more) return base::Error(std::string(kNoRows));

  // Columns that give the same key share one entry; the later column's value wins. The
  // entries are found by hashing, so a header of many columns costs time in proportion
  // to its length; the views stay valid while the header row and `fields` are unchanged.
  auto keys = std::make_shared<datasource::ImportRecord::Keys>();
  std::vector<std::size_t> entryOf(count);
  std::unordered_map<std::string_view, std::size_t> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view key = row[i];
    if (auto it = fields.find(key); it != fields.end() && !it->second.empty()) key = it->second;
    auto [at, added] = entries.try_emplace(key, keys->size());
    if (added) keys->emplace_back(key);
    entryOf[i] = at->second;
  }
  const std::size_t columns = count;

  std::vector<datasource::ImportRecord> records;
  std::vector<std::size_t> lines;
  // Every row but the header ends a line, so this bounds the number of records and
  // spares the vectors their regrowth.
  const auto bound = static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n'));
  records.reserve(bound);
  lines.reserve(bound);
  while (true) {
    more = reader.Next(row, count);
    if (!more) return more.error();
    if (!*more) break;
    if (count != columns) return failure(reader.RecordLine(), 0, kFieldCount);
    std::vector<datasource::Value> values(keys->size());
    for (std::size_t i = 0; i < columns; ++i) values[entryOf[i]] = datasource::Value(row[i]);
    records.emplace_back(keys, std::move(values));
    lines.push_back(reader.RecordStart());
  }
  return EDT(std::move(records), std::move(lines), std::move(keys));
}

bool EDT::HasKey(std::string_view key) const {
  return std::find(keys_->begin(), keys_->end(), key) != keys_->end();
}

namespace {

// Whether `cell` begins, after its apostrophes, with what a spreadsheet reads as the
// start of a formula.
bool formulaLike(std::string_view cell) {
  std::size_t at = cell.find_first_not_of('\'');
  return at != std::string_view::npos &&
         std::string_view("=+-@\t\r").find(cell[at]) != std::string_view::npos;
}

}  // namespace

std::string NeutraliseCell(std::string_view cell) {
  return formulaLike(cell) ? "'" + std::string(cell) : std::string(cell);
}

std::string_view RestoreCell(std::string_view cell) {
  return cell.starts_with('\'') && formulaLike(cell) ? cell.substr(1) : cell;
}

void EDT::RestoreNeutralisedCells() {
  for (datasource::ImportRecord& record : records) {
    for (const std::string& key : *keys_) {
      const std::string* text = record.Text(key);
      if (!text || !text->starts_with('\'')) continue;
      if (std::string_view restored = RestoreCell(*text); restored.size() != text->size())
        record.Set(key, std::string(restored));
    }
  }
}

namespace {

template <class Fields>
void appendRow(std::string& out, const Fields& fields) {
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) out.push_back(',');
    first = false;
    bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                 (field.empty() && fields.size() == 1);
    if (!quote) {
      out.append(field);
      continue;
    }
    out.push_back('"');
    for (std::size_t i = 0; i < field.size(); ++i) {
      // A quote is doubled; a CR before an LF too, as the reader takes CR LF for one LF.
      if (field[i] == '"' || (field[i] == '\r' && i + 1 < field.size() && field[i + 1] == '\n'))
        out.push_back(field[i]);
      out.push_back(field[i]);
    }
    out.push_back('"');
  }
  out.append("\r\n");
}

}  // namespace

void AppendRow(std::string& out, std::initializer_list<std::string_view> fields) {
  appendRow(out, fields);
}

void AppendRow(std::string& out, std::span<const std::string> fields) { appendRow(out, fields); }

}  // namespace edt
