// The CSV files of the list pages: uploads that create one record per data row, and
// downloads of a list in the format its upload reads, so that an exported file imports
// again unchanged.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/handler.h"
#include "core/renderer/renderer.h"
#include "datasource/edt/edt.h"
#include "lib/log/log.h"
#include "orm/batch.h"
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
inline constexpr std::string_view Username = "NOME_UTENTE";
inline constexpr std::string_view WeeklyHours = "ORE_SETTIMANALI";
inline constexpr std::string_view Telephone = "TELEFONO";
}  // namespace column

// A file uploaded under a multipart form field: its bytes, unconverted, and its name.
struct Upload {
  std::string Text;
  std::string FileName;
};
// The file of the form field `field`; aborts when the request holds no such file or is no
// multipart form.
Upload uploadedFile(http::Request& r, std::string_view field);
std::string uploadedText(http::Request& r, std::string_view field);

// What an import is to do with the rows already stored, as the request's ?existing=
// names it (skip, update or add); none without the parameter, which keeps an import's
// plain behaviour. Any other value aborts with 400.
std::optional<orm::Existing> existingChoice(http::Request& r);

// A row's problem in `language`: "no class is named "4Z"".
std::string describe(const i18n::Language& language, const orm::RowProblem& problem);
// "line 4: <reason>; <reason>" in `language`, the line being the file's.
std::string lineReport(const i18n::Language& language, std::size_t line,
                       const std::vector<std::string>& reasons);

// Aborts with 422 and the reason, in the request's language, when the header row of
// `importer` lacks one of the columns `needed` ({header, key}) asks for.
void requireColumns(http::Request& r, const edt::EDT& importer,
                    const std::vector<std::pair<std::string_view, std::string_view>>& needed);

// The reply of an import's preview: every row, how it stands against what is stored
// ("new", "present" or "conflict"), the user name a new teacher will get, and what keeps
// it from being stored, with the counts of each state.
struct PreviewRow {
  std::size_t Line = 0;
  std::map<std::string, std::string> Values;
  std::string Status;
  std::string Username;
  std::vector<std::string> Problems;

  static constexpr std::array<base::Alias, 5> JsonKeys{{{"Line", "line"},
                                                        {"Values", "values"},
                                                        {"Status", "status"},
                                                        {"Username", "username"},
                                                        {"Problems", "problems"}}};
};
BOOST_DESCRIBE_STRUCT(PreviewRow, (), (Line, Values, Status, Username, Problems))

struct PreviewCounts {
  std::size_t New = 0, Present = 0, Conflict = 0, Refused = 0;

  static constexpr std::array<base::Alias, 4> JsonKeys{
      {{"New", "new"}, {"Present", "present"}, {"Conflict", "conflict"}, {"Refused", "refused"}}};
};
BOOST_DESCRIBE_STRUCT(PreviewCounts, (), (New, Present, Conflict, Refused))

struct PreviewReply {
  bool Ok = true;
  std::vector<std::string> Problems;
  PreviewCounts Counts;
  std::vector<PreviewRow> Rows;

  static constexpr std::array<base::Alias, 4> JsonKeys{
      {{"Ok", "ok"}, {"Problems", "problems"}, {"Counts", "counts"}, {"Rows", "rows"}}};
};
BOOST_DESCRIBE_STRUCT(PreviewReply, (), (Ok, Problems, Counts, Rows))

// "new", "present" or "conflict".
std::string_view presenceName(orm::Presence p);
// Counts `state` in `counts`.
void countPresence(PreviewCounts& counts, orm::Presence state, bool refused);

// The rows of a teacher, class or subject file resolved against the live records.
template <class Kind>
base::Result<std::vector<orm::Planned<Kind>>> plan(const edt::EDT& importer) {
  if constexpr (std::is_same_v<Kind, orm::Teacher>) {
    return orm::PlanTeachers(orm::currDB, importer);
  } else {
    return orm::PlanNamed<Kind>(orm::currDB, importer);
  }
}

// The columns a kind's file must have: {header, key}.
template <class Kind>
std::vector<std::pair<std::string_view, std::string_view>> neededColumns() {
  if constexpr (std::is_same_v<Kind, orm::Teacher>)
    return {{column::Name, "name"}, {column::Surname, "surname"}};
  else
    return {{column::Name, "name"}};
}

// Answers how each row of the uploaded file would fare, storing nothing.
template <class Kind>
void previewUpload(http::ResponseWriter& w, http::Request& r, std::string_view field,
                   const edt::FieldMap& fields) {
  const i18n::Language& lang = language(r);
  PreviewReply reply;
  base::Result<edt::EDT> importer = edt::NewImporter(uploadedText(r, field), fields);
  if (!importer) {
    reply.Ok = false;
    reply.Problems.push_back(importer.error().Message());
    return writeJSON(w, reply);
  }
  importer->RestoreNeutralisedCells();
  requireColumns(r, *importer, neededColumns<Kind>());
  std::vector<orm::Planned<Kind>> rows = must(plan<Kind>(*importer));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const orm::Planned<Kind>& row = rows[i];
    PreviewRow& out = reply.Rows.emplace_back();
    out.Line = importer->Line(i);
    const datasource::ImportRecord& record = importer->Records()[i];
    for (std::string_view key : {"name", "surname", "username", "hours", "telephone"})
      if (const std::string* text = record.Text(key)) out.Values[std::string(key)] = *text;
    out.Status = presenceName(row.State);
    if constexpr (std::is_same_v<Kind, orm::Teacher>) out.Username = row.Record.Username;
    for (const orm::RowProblem& p : row.Problems) out.Problems.push_back(describe(lang, p));
    countPresence(reply.Counts, row.State, !out.Problems.empty());
  }
  writeJSON(w, reply);
}

// The one line an upload reports, in `language`: "38 teachers imported; 2 rows refused:
// line 4: the «Name» value is longer than ...", with the updated and skipped rows of an
// import told what to do with the stored ones; the database's reasons in plain words for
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
//
// With ?existing= the import is the page's: cells an export guarded against formulas are
// read back, the rows are matched against the stored records and dealt with as asked, a
// file that does not read or lacks a column is a 422 (the latter in the page's language),
// and the import is recorded as a batch that can be undone.
template <orm::Buildable Kind>
void importUpload(http::ResponseWriter& w, http::Request& r, std::string_view field,
                  const edt::FieldMap& fields, std::string_view target, Noun kind) {
  const std::optional<orm::Existing> choice = existingChoice(r);
  Upload file = uploadedFile(r, field);
  base::Result<edt::EDT> parsed = edt::NewImporter(file.Text, fields);
  if (!parsed && choice) throw Failure(parsed.error().Message(), 422);
  edt::EDT importer = must(std::move(parsed));
  orm::ImportReport report;
  if (choice) {
    importer.RestoreNeutralisedCells();
    requireColumns(r, importer, neededColumns<Kind>());
    std::vector<orm::Planned<Kind>> rows = must(plan<Kind>(importer));
    report = must(orm::ImportRecorded(rows, importer, importer.Lines(), *choice, file.FileName));
  } else {
    report = must(orm::ImportReporting<Kind>(importer));
  }
  // The log is read by whoever runs the server: in English, with the server's reasons.
  logging::Progressf("{}", importOutcome(*renderer::Languages().Find("en"), kind, report, importer,
                                         Reasons::Server));
  notify(w, r, importOutcome(language(r), kind, report, importer, Reasons::Plain));
  http::Redirect(w, r, target, 303);
}

// Replies with `csv` as the download `filename` ("teachers.csv").
void writeCSV(http::ResponseWriter& w, std::string_view filename, const std::string& csv);

// Appends one row of an export, every cell guarded against spreadsheet formulas
// (edt::NeutraliseCell).
void appendExportRow(std::string& csv, std::initializer_list<std::string_view> cells);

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
  for (const Kind& k : records) appendExportRow(csv, {k.Name});
  writeCSV(w, filename, csv);
}

}  // namespace api
