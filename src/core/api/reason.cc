#include "core/api/reason.h"

#include <cstdint>

#include "lib/db/db.h"

namespace api {
namespace {

// The server's numbers of the refusals that name a column (those of mysqld_error.h, which
// the database layer keeps to itself).
constexpr int kBadNull = 1048;              // ER_BAD_NULL_ERROR
constexpr int kOutOfRange = 1264;           // ER_WARN_DATA_OUT_OF_RANGE
constexpr int kWrongValueForColumn = 1366;  // ER_TRUNCATED_WRONG_VALUE_FOR_FIELD
constexpr int kDataTooLong = 1406;          // ER_DATA_TOO_LONG

// The most characters a text column holds (varchar(255)).
constexpr std::int64_t kLongestText = 255;

// The column a server message names, as 'surname' or as `db`.`table`.`surname` after
// "column " or "Column "; empty when it names none.
std::string_view columnOf(std::string_view text) {
  std::size_t at = text.find("column ");
  if (at == std::string_view::npos) at = text.find("Column ");
  if (at == std::string_view::npos) return {};
  text.remove_prefix(at + 7);
  if (text.empty() || (text.front() != '\'' && text.front() != '`')) return {};
  const char quote = text.front();
  // The last quoted part: the column of `db`.`table`.`column`.
  std::string_view name;
  while (!text.empty() && text.front() == quote) {
    std::size_t end = text.find(quote, 1);
    if (end == std::string_view::npos) return {};
    name = text.substr(1, end - 1);
    text.remove_prefix(end + 1);
    if (text.empty() || text.front() != '.') break;
    text.remove_prefix(1);
  }
  return name;
}

// The column as its pages label it: «Cognome» for surname.
std::string field(const i18n::Language& language, std::string_view column) {
  std::string label = column == "name"               ? language.Text("Name")
                      : column == "surname"          ? language.Text("Surname")
                      : column == "username"         ? language.Text("User name")
                      : column == "email"            ? language.Text("E-mail")
                      : column == "telephone_number" ? language.Text("Telephone")
                      : column == "hours"            ? language.Text("Hours")
                      : column == "address"          ? language.Text("Address")
                                                     : std::string(column);
  return "«" + label + "»";
}

}  // namespace

std::string_view serverText(const base::Error& err) {
  std::string_view text = err.Message();
  if (err.Code() != 0 && text.starts_with("Error ")) {
    if (std::size_t end = text.find("): "); end != std::string_view::npos)
      text.remove_prefix(end + 3);
  }
  return text;
}

std::string databaseReason(const i18n::Language& language, const base::Error& err) {
  std::string_view text = serverText(err);
  std::string_view column = columnOf(text);
  switch (db::CodeOf(err)) {
    case db::ErrorCode::DuplicateKey:
      return language.Text("another record already has the same value");
    case db::ErrorCode::Deadlock:
    case db::ErrorCode::Busy:
      return language.Text("the database was busy with other changes; try again");
    case db::ErrorCode::ConnectionLost:
      return language.Text("the connection to the database was lost");
    default:
      break;
  }
  if (!column.empty()) {
    switch (err.Code()) {
      case kDataTooLong:
        return language.Text("the {1} value is longer than the {2} characters the database holds",
                             {field(language, column), kLongestText});
      case kWrongValueForColumn:
        return language.Text("the {1} value is not one the database can store",
                             {field(language, column)});
      case kOutOfRange:
        return language.Text("the {1} value is out of the range the database holds",
                             {field(language, column)});
      case kBadNull:
        return language.Text("the {1} value is missing", {field(language, column)});
      default:
        break;
    }
  }
  if (err.Code() > 0) return language.Text("the database refused it: {1}", {text});
  return std::string(text);
}

}  // namespace api
