#include "core/api/upload.h"

#include <fmt/format.h>

#include "core/api/reason.h"

namespace api {
namespace {

// How many refused rows the report names; the rest are counted. The report travels in
// a cookie, which browsers keep only up to about 4 KB.
constexpr std::size_t kNamedRefusals = 5;

}  // namespace

std::string uploadedText(http::Request& r, std::string_view field) {
  // Files past 32 MiB go to a temporary file, removed when the request ends; a body
  // that does not parse shows as the missing file below.
  (void)r.ParseMultipartForm(32 << 20);
  auto file = r.FormFile(field);
  if (!file) throw Failure(file.error().Message(), r.MultipartOutOfSpace() ? 507 : 500);
  return must(file->ReadAll());
}

std::string importOutcome(const i18n::Language& language, Noun kind,
                          const orm::ImportReport& report, const edt::EDT& importer,
                          Reasons reasons) {
  auto stored = static_cast<std::int64_t>(report.Stored);
  std::string text = kind.One == "teacher"   ? language.Text("{1} teachers imported", {stored})
                     : kind.One == "class"   ? language.Text("{1} classes imported", {stored})
                     : kind.One == "subject" ? language.Text("{1} subjects imported", {stored})
                                             : language.Text("{1} activities imported", {stored});
  if (report.Refused.empty()) return text;
  text +=
      "; " + language.Text("{1} rows refused:", {static_cast<std::int64_t>(report.Refused.size())});
  for (std::size_t i = 0; i < report.Refused.size() && i < kNamedRefusals; ++i) {
    const orm::Refusal& refusal = report.Refused[i];
    std::string why = reasons == Reasons::Plain ? databaseReason(language, refusal.Reason)
                                                : std::string(serverText(refusal.Reason));
    text += (i == 0 ? " " : "; ") +
            language.Text("line {1}: {2}",
                          {static_cast<std::int64_t>(importer.Line(refusal.Index)), why});
  }
  if (report.Refused.size() > kNamedRefusals)
    text +=
        "; " + language.Text("and {1} more",
                             {static_cast<std::int64_t>(report.Refused.size() - kNamedRefusals)});
  return text;
}

void writeCSV(http::ResponseWriter& w, std::string_view filename, const std::string& csv) {
  w.Header().Set("Content-Type", "text/csv; charset=utf-8");
  w.Header().Set("Content-Disposition", fmt::format("attachment; filename=\"{}\"", filename));
  w.Write(csv);
}

}  // namespace api
