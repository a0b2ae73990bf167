// The import history: every recorded import, newest first, each of which can be undone.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"
#include "orm/batch.h"

namespace api {
namespace {

struct ImportEntry {
  std::uint64_t ID = 0;
  std::string When;  // local date and time, to the minute
  std::string Kind;  // in the page's language
  std::string FileName;
  std::int64_t Created = 0;
  std::int64_t Updated = 0;
  std::int64_t Skipped = 0;
  std::int64_t Refused = 0;
  std::string Undone;  // when it was undone; empty while it stands
};
BOOST_DESCRIBE_STRUCT(ImportEntry, (),
                      (ID, When, Kind, FileName, Created, Updated, Skipped, Refused, Undone))

struct ImportsPage {
  std::vector<ImportEntry> Imports;
};
BOOST_DESCRIBE_STRUCT(ImportsPage, (), (Imports))

std::string localMinute(const base::Time& t) { return fmt::format("{:%Y-%m-%d %H:%M}", t.Local()); }

std::string kindText(R& r, std::string_view kind) {
  if (kind == "teachers") return tr(r, "Teachers");
  if (kind == "classes") return tr(r, "Classes");
  if (kind == "subjects") return tr(r, "Subjects");
  return tr(r, "Activities");
}

std::string describe(R& r, const orm::UndoProblem& p) {
  const auto line = static_cast<std::int64_t>(p.Line);
  switch (p.What) {
    case orm::UndoProblem::Undone:
      return tr(r, "it was undone already");
    case orm::UndoProblem::Changed:
      return tr(r, "line {1} ({2}) was changed after the import", {line, p.Record});
    case orm::UndoProblem::InUse:
      return tr(r, "line {1} ({2}) is used by {3} activities or assignments",
                {line, p.Record, static_cast<std::int64_t>(p.Count)});
  }
  return {};
}

}  // namespace

void importsHandler(W& w, R& r) {
  std::vector<orm::ImportBatch> batches;
  must(orm::currDB.Find(batches));
  ImportsPage page;
  page.Imports.reserve(batches.size());
  for (auto b = batches.rbegin(); b != batches.rend(); ++b) {
    page.Imports.push_back({b->ID, localMinute(b->CreatedAt), kindText(r, b->Kind), b->FileName,
                            b->Created, b->Updated, b->Skipped, b->Refused,
                            b->UndoneAt ? localMinute(*b->UndoneAt) : ""});
  }
  render(w, r, "imports", page);
}

// One transaction: the import is undone whole, or not at all with every reason named.
void importsUndoHandler(W& w, R& r) {
  auto batch = lookup<orm::ImportBatch>(r);
  std::vector<orm::UndoProblem> problems = must(orm::UndoImport(batch.ID));
  if (problems.empty()) {
    notify(w, r,
           tr(r, "The import of {1} was undone: {2} records deleted, {3} put back as they were.",
              {batch.FileName, batch.Created, batch.Updated}));
  } else {
    std::string reasons;
    constexpr std::size_t kNamed = 5;  // the notice travels in a cookie of about 4 KB
    for (std::size_t i = 0; i < problems.size() && i < kNamed; ++i)
      reasons += (i ? "; " : "") + describe(r, problems[i]);
    if (problems.size() > kNamed)
      reasons +=
          "; " + tr(r, "and {1} more", {static_cast<std::int64_t>(problems.size() - kNamed)});
    notify(w, r,
           tr(r, "The import of {1} was not undone, and nothing changed: {2}.",
              {batch.FileName, reasons}));
  }
  http::Redirect(w, r, "/imports", 303);
}

}  // namespace api
