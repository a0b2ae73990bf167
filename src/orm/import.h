// Bulk import into the school's records: one new entity of a kind per import record.
//
//   base::Result<edt::EDT> edt = edt::NewImporter(bytes, {{"NOME", "name"}});
//   if (!edt) return edt.error();
//   if (base::Error err = orm::Import(orm::Class{}, *edt)) return err;
//
// The kinds (Class, Subject, Teacher, Director, Student, Administrative, TheBoss,
// Department) create themselves through their `Create(db, record)`.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "datasource/datasource.h"
#include "lib/base/error.h"
#include "lib/log/log.h"
#include "orm/orm.h"

namespace orm {

// Creates one entity per record of `importer`, in order, through currDB. Stops at the
// first error and returns it; the entities created before it stay stored.
template <datasource::Importable<DB> Kind>
base::Error Import(const Kind& importable, const datasource::Importer& importer) {
  for (const datasource::ImportRecord& record : importer.Records()) {
    if (base::Error err = importable.Create(currDB, record)) return err;
  }
  return {};
}

// Why a row of an import file cannot be stored.
struct RowProblem {
  enum Kind {
    NoClass,          // no live class has that name
    SharedClass,      // Count live classes have it
    NoTeacher,        // no live teacher has that user name
    SharedTeacher,    // Count live teachers have it
    NoSubject,        // no live subject has that name
    SharedSubject,    // Count live subjects have it
    HoursNotWhole,    // the hours are not a whole number
    HoursOutOfRange,  // the hours are a whole number outside 0..kMaxWeeklyHours
    Ambiguous,        // the row conflicts with what is stored, so it cannot be updated
  };
  Kind What;
  std::string Value;  // the cell the problem is about
  std::size_t Count = 0;
};

// A record that was not stored: its position among the importer's records and the
// database's reason, or the problems the row was refused for before it was sent.
struct Refusal {
  std::size_t Index = 0;
  base::Error Reason;
  std::vector<RowProblem> Problems;
};

// What an import that reports its refused records did. Only an import that was told what
// to do with the rows already stored (Existing) updates or skips any.
struct ImportReport {
  std::size_t Stored = 0;
  std::size_t Updated = 0;
  std::size_t Skipped = 0;
  std::vector<Refusal> Refused;
  std::uint64_t BatchID = 0;  // the recorded batch, when the import was recorded
};

// A kind whose entity can be built from a record apart from being stored.
template <class Kind>
concept Buildable = requires(const datasource::ImportRecord& record) {
  { Kind::FromRecord(record) } -> std::same_as<base::Result<Kind>>;
};

// How many rows ImportReporting commits at once.
constexpr std::size_t kImportBatch = 64;

namespace detail {

// Stores `batch`, the entities built from the records from `first` on, into `report`.
template <class Kind>
void storeBatch(const std::vector<Kind>& batch, std::size_t first, ImportReport& report) {
  bool sent = false;  // every row went through, and only the commit was left
  std::optional<db::UnloggedErrors> unlogged(std::in_place);  // the rows alone will say it
  base::Error err = currDB.Transaction([&](DB& tx) -> base::Error {
    sent = false;
    for (const Kind& entity : batch) {
      Kind row = entity;  // a run after a deadlock starts again from the records as built
      if (base::Error err = tx.Create(row)) return err;
    }
    sent = true;
    return {};
  });
  unlogged.reset();
  if (!err) {
    report.Stored += batch.size();
  } else if (sent) {
    // The commit itself failed: whether the rows are stored cannot be known, so none of
    // them is counted as stored, and none is sent again. Its line is written here.
    logging::DatabaseError(err.Message());
    for (std::size_t i = 0; i < batch.size(); ++i) report.Refused.push_back({first + i, err});
  } else {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      Kind row = batch[i];
      if (base::Error err = currDB.Create(row)) {
        report.Refused.push_back({first + i, std::move(err)});
      } else {
        ++report.Stored;
      }
    }
  }
}

}  // namespace detail

// Import, with the outcome of every row: the same entities are built and stored the same
// way, through currDB, but a row the database refuses is noted in the report instead of
// being passed over in silence. Fails, as Import does, at the first record the kind
// cannot be built from; the rows before it stay stored.
//
// The rows go in batches of kImportBatch, each in one transaction, so that a file waits
// for the disk once per batch rather than once per row. A batch that the database refuses
// any row of is rolled back and sent again one row at a time: every row still stands or
// falls on its own, exactly as if it had been sent alone.
template <Buildable Kind>
base::Result<ImportReport> ImportReporting(const datasource::Importer& importer) {
  ImportReport report;
  const std::vector<datasource::ImportRecord>& records = importer.Records();
  std::vector<Kind> batch;
  for (std::size_t first = 0; first < records.size(); first += batch.size()) {
    batch.clear();
    for (std::size_t i = first; i < records.size() && batch.size() < kImportBatch; ++i) {
      base::Result<Kind> entity = Kind::FromRecord(records[i]);
      if (!entity) {
        if (!batch.empty()) detail::storeBatch(batch, first, report);
        return entity.error();
      }
      batch.push_back(std::move(*entity));
    }
    detail::storeBatch(batch, first, report);
  }
  return report;
}

// How a row of a file stands against what is stored.
enum class Presence {
  New,       // nothing stored matches it
  Present,   // one stored record matches it
  Conflict,  // stored records match it only in part, or several do
};

// What an import does with the rows that match stored records: leave them (the page's
// default), bring the stored record in line with the row, or store the row anyway (what
// an import without a choice does).
enum class Existing { Skip, Update, Add };

// One row of a file, resolved against the live records: the unsaved record it stands
// for, how it stands against the stored ones, and what keeps it from being stored.
template <class Kind>
struct Planned {
  Kind Record;
  Presence State = Presence::New;
  std::uint64_t Match = 0;  // the one stored record a present row matches
  std::vector<RowProblem> Problems;
};
using PlannedActivity = Planned<Activity>;

// Resolves every record of an activity file, whose keys are "class" (a class name),
// "teacher" (a teacher's user name; empty for none), "subject" (a subject name) and
// "hours" (a whole number from 0 to kMaxWeeklyHours). Names are matched exactly as
// stored, and a name that several live records share is a problem rather than a guess.
// A row is present when a live activity has its class, teacher and subject (several
// such activities: a conflict). Stores nothing; fails on a database error or a record
// without one of the four keys.
base::Result<std::vector<PlannedActivity>> PlanActivities(const DB& db,
                                                          const datasource::Importer& importer);

// Resolves a teacher file: "name" and "surname" as Teacher::FromRecord reads them, and
// when the file has them "username" (the user name to match, and to keep for a new
// teacher when it is one the name gives and free), "hours" (weekly hours, 0 to
// kMaxWeeklyHours; empty for none) and "telephone". A row is present when the live
// teacher of its user name, or else the one live teacher of its name and surname, is the
// same person; a conflict when the user name belongs to someone else or several
// teachers have the name. A new row's Record.Username is the user name it will get.
base::Result<std::vector<Planned<Teacher>>> PlanTeachers(const DB& db,
                                                         const datasource::Importer& importer);

// Resolves a class or subject file by name: present when one live record has the name,
// a conflict when several do.
template <class Kind>
base::Result<std::vector<Planned<Kind>>> PlanNamed(const DB& db,
                                                   const datasource::Importer& importer);

// Stores the activities in one transaction, each through the normal activity write with
// its hours bookkeeping; any failure rolls every one of them back.
base::Error StoreActivities(const DB& db, std::vector<Activity>& activities);

}  // namespace orm
