// The CSV files of the list pages: uploads that create one record per data row, and
// downloads of a list in the format its upload reads, so that an exported file imports
// again unchanged.
#pragma once

#include <string>
#include <string_view>

#include "core/api/handler.h"
#include "core/renderer/renderer.h"
#include "datasource/edt/edt.h"
#include "lib/log/log.h"
#include "orm/import.h"

namespace api {

// The column headers of the school's files, Italian as the office writes them.
namespace column {
inline constexpr std::string_view Name = "NOME";
inline constexpr std::string_view Surname = "COGNOME";
inline constexpr std::string_view Class = "CLASSE";
inline constexpr std::string_view Teacher = "DOCENTE";
inline constexpr std::string_view Subject = "MATERIA";
inline constexpr std::string_view Hours = "ORE";
}  // namespace column

// The bytes of the file uploaded under the multipart form field `field`, unconverted;
// aborts when the request holds no such file or is no multipart form.
std::string uploadedText(http::Request& r, std::string_view field);

// The one line an upload reports, in `language`: "38 teachers imported; 2 rows refused:
// line 4: the «Name» value is longer than ...", the database's reasons in plain words for
// the office, or as the server gave them for the log. `kind` names the records:
// {"teacher", "teachers"}.
struct Noun {
  std::string_view One, Many;
};
enum class Reasons { Plain, Server };
std::string importOutcome(const i18n::Language& language, Noun kind,
                          const orm::ImportReport& report, const edt::EDT& importer,
                          Reasons reasons);

// Reads the file of the multipart form field `field`, maps its headers with `fields`,
// creates one `Kind` per row, tells how many rows were stored and which ones the
// database refused (a progress line, and the next page's one-time message), and
// redirects with 303 to `target`. A file that
// does not read, or whose rows lack a column the kind needs, aborts and stores nothing.
template <orm::Buildable Kind>
void importUpload(http::ResponseWriter& w, http::Request& r, std::string_view field,
                  const edt::FieldMap& fields, std::string_view target, Noun kind) {
  edt::EDT importer = must(edt::NewImporter(uploadedText(r, field), fields));
  orm::ImportReport report = must(orm::ImportReporting<Kind>(importer));
  // The log is read by whoever runs the server: in English, with the server's reasons.
  logging::Progressf("{}", importOutcome(*renderer::Languages().Find("en"), kind, report, importer,
                                         Reasons::Server));
  notify(w, r, importOutcome(language(r), kind, report, importer, Reasons::Plain));
  http::Redirect(w, r, target, 303);
}

// Replies with `csv` as the download `filename` ("teachers.csv").
void writeCSV(http::ResponseWriter& w, std::string_view filename, const std::string& csv);

// The download of every live class or subject, one NOME per row, in the order of its
// list page.
template <class Kind>
void exportNames(http::ResponseWriter& w, http::Request& r, std::string_view filename) {
  PageBudget budget(r);
  std::vector<Kind> records;
  must(orm::currDB.Find(records));
  budget.Loaded(records);
  sortByLower(records, [](const Kind& k) { return k.Name; });
  std::string csv;
  edt::AppendRow(csv, {column::Name});
  for (const Kind& k : records) edt::AppendRow(csv, {k.Name});
  writeCSV(w, filename, csv);
}

}  // namespace api
