/*
 * Takes an uploaded CSV file out of its multipart request, puts what became of its rows into
 * words, and writes the rows of a download. An import settles the choice for stored rows before it
 * reads the file, and ends in importOutcome, which builds its text from describe for the problems
 * and lineReport for the refused rows. The preview words its problems through describe too and
 * counts its rows with countPresence. A request that cannot be served ends in a thrown Failure
 * carrying the status to answer.
 */
#include "core/api/upload.h"

#include <fmt/format.h>

#include "core/api/reason.h"

namespace api {
namespace {

// How many refused rows the report names; the rest are counted. The report travels in
// a cookie, which browsers keep only up to about 4 KB.
constexpr std::size_t kNamedRefusals = 5;

}  // namespace

Upload uploadedFile(http::Request& r, std::string_view field) {
  // Files past 32 MiB go to a temporary file, removed when the request ends; a body
  // that does not parse shows as the missing file below.
  (void)r.ParseMultipartForm(32 << 20);
  auto file = r.FormFile(field);
  // 507 says that the server had no room for the upload; any other reason for a missing file gives
  // 500.
  if (!file) throw Failure(file.error().Message(), r.MultipartOutOfSpace() ? 507 : 500);
  return {must(file->ReadAll()), file->Filename};
}

std::string uploadedText(http::Request& r, std::string_view field) {
  return uploadedFile(r, field).Text;
}

std::optional<orm::Existing> existingChoice(http::Request& r) {
  // Has decides here, not an empty Get: `?existing=` with no value names no choice and ends in the
  // 400 below, while a request without the parameter gets the plain import.
  if (!r.Query().Has("existing")) return std::nullopt;
  const std::string choice = r.Query().Get("existing");
  if (choice == "skip") return orm::Existing::Skip;
  if (choice == "update") return orm::Existing::Update;
  if (choice == "add") return orm::Existing::Add;
  throw Failure(tr(r, "The choice for rows already stored must be skip, update or add."), 400);
}

std::string describe(const i18n::Language& language, const orm::RowProblem& p) {
  using P = orm::RowProblem;
  // Used by the cases where several records share a name: in English, SharedClass with Count 2 and
  // Value "4Z" reads: 2 classes are named "4Z".
  const auto count = static_cast<std::int64_t>(p.Count);
  switch (p.What) {
    case P::NoClass:
      return language.Text("no class is named \"{1}\"", {p.Value});
    case P::SharedClass:
      return language.Text("{1} classes are named \"{2}\"", {count, p.Value});
    case P::NoTeacher:
      return language.Text("no teacher has the user name \"{1}\"", {p.Value});
    case P::SharedTeacher:
      return language.Text("{1} teachers have the user name \"{2}\"", {count, p.Value});
    case P::NoSubject:
      return language.Text("no subject is named \"{1}\"", {p.Value});
    case P::SharedSubject:
      return language.Text("{1} subjects are named \"{2}\"", {count, p.Value});
    case P::HoursNotWhole:
      return language.Text("the hours \"{1}\" are not a whole number", {p.Value});
    case P::HoursOutOfRange:
      return language.Text("the hours \"{1}\" are not between 0 and {2}",
                           {p.Value, orm::kMaxWeeklyHours});
    case P::Ambiguous:
      return language.Text("\"{1}\" conflicts with what is stored, so it was not updated",
                           {p.Value});
  }
  return {};
}

std::string lineReport(const i18n::Language& language, std::size_t line,
                       const std::vector<std::string>& reasons) {
  std::string joined;
  for (const std::string& reason : reasons) joined += (joined.empty() ? "" : "; ") + reason;
  return language.Text("line {1}: {2}", {static_cast<std::int64_t>(line), joined});
}

void requireColumns(http::Request& r, const edt::EDT& importer,
                    const std::vector<std::pair<std::string_view, std::string_view>>& needed) {
  std::string missing;
  // Gathers every missing header before throwing, so one attempt shows them all: a teacher file
  // without either column is told of "NOME, COGNOME".
  for (const auto& [header, key] : needed)
    if (!importer.HasKey(key)) missing += (missing.empty() ? "" : ", ") + std::string(header);
  if (!missing.empty())
    throw Failure(tr(r, "Nothing was imported: the file has no {1} column.", {missing}), 422);
}

std::string_view presenceName(orm::Presence p) {
  switch (p) {
    case orm::Presence::New:
      return "new";
    case orm::Presence::Present:
      return "present";
    case orm::Presence::Conflict:
      return "conflict";
  }
  return {};
}

void countPresence(PreviewCounts& counts, orm::Presence state, bool refused) {
  // Refusal outranks the state: a new row with a problem counts as refused and not as new. A row
  // is counted once, so the four numbers add up to the number of rows.
  if (refused)
    ++counts.Refused;
  else if (state == orm::Presence::New)
    ++counts.New;
  else if (state == orm::Presence::Present)
    ++counts.Present;
  else
    ++counts.Conflict;
}

std::string importOutcome(const i18n::Language& language, Noun kind,
                          const orm::ImportReport& report, const edt::EDT& importer,
                          Reasons reasons) {
  auto stored = static_cast<std::int64_t>(report.Stored);
  // Each kind has a full sentence of its own, so that a translation can word it as a whole. A new
  // kind needs a branch here, or its rows are reported as activities.
  std::string text = kind.One == "teacher"   ? language.Text("{1} teachers imported", {stored})
                     : kind.One == "class"   ? language.Text("{1} classes imported", {stored})
                     : kind.One == "subject" ? language.Text("{1} subjects imported", {stored})
                                             : language.Text("{1} activities imported", {stored});
  if (report.Updated > 0)
    text += "; " + language.Text("{1} updated", {static_cast<std::int64_t>(report.Updated)});
  if (report.Skipped > 0)
    text += "; " + language.Text("{1} already present, left as they were",
                                 {static_cast<std::int64_t>(report.Skipped)});
  if (report.Refused.empty()) return text;
  text +=
      "; " + language.Text("{1} rows refused:", {static_cast<std::int64_t>(report.Refused.size())});
  // With 8 refused rows the first five are named and the text ends in "and 3 more".
  for (std::size_t i = 0; i < report.Refused.size() && i < kNamedRefusals; ++i) {
    const orm::Refusal& refusal = report.Refused[i];
    std::vector<std::string> why;
    for (const orm::RowProblem& p : refusal.Problems) why.push_back(describe(language, p));
    // A database reason comes after the problems found in the row itself; lineReport joins them
    // with semicolons.
    if (refusal.Reason)
      why.push_back(reasons == Reasons::Plain ? databaseReason(language, refusal.Reason)
                                              : std::string(serverText(refusal.Reason)));
    text += (i == 0 ? " " : "; ") + lineReport(language, importer.Line(refusal.Index), why);
  }
  if (report.Refused.size() > kNamedRefusals)
    text +=
        "; " + language.Text("and {1} more",
                             {static_cast<std::int64_t>(report.Refused.size() - kNamedRefusals)});
  return text;
}

void appendExportRow(std::string& csv, std::initializer_list<std::string_view> cells) {
  std::vector<std::string> safe;
  safe.reserve(cells.size());
  // A guarded cell can differ from the stored text; RestoreNeutralisedCells turns it back when the
  // preview or an import with ?existing= reads the file.
  for (std::string_view cell : cells) safe.push_back(edt::NeutraliseCell(cell));
  edt::AppendRow(csv, safe);
}

void writeCSV(http::ResponseWriter& w, std::string_view filename, const std::string& csv) {
  w.Header().Set("Content-Type", "text/csv; charset=utf-8");
  // `filename` goes between the quotes as it is, so it must hold no quote itself.
  w.Header().Set("Content-Disposition", fmt::format("attachment; filename=\"{}\"", filename));
  w.Write(csv);
}

}  // namespace api
