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

// A record the database refused to store: its position among the importer's records
// and the database's reason.
struct Refusal {
  std::size_t Index = 0;
  base::Error Reason;
};

// What an import that reports its refused records did.
struct ImportReport {
  std::size_t Stored = 0;
  std::vector<Refusal> Refused;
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

// Why a row of an activity file cannot be stored.
struct ActivityProblem {
  enum Kind {
    NoClass,        // no live class has that name
    SharedClass,    // Count live classes have it
    NoTeacher,      // no live teacher has that user name
    SharedTeacher,  // Count live teachers have it
    NoSubject,      // no live subject has that name
    SharedSubject,  // Count live subjects have it
    HoursNotWhole,  // the hours are not a whole number
  };
  Kind What;
  std::string Value;  // the cell the problem is about
  std::size_t Count = 0;
};

// One row of an activity file, resolved against the live records: the named, unsaved
// activity it stands for, or the problems that keep it from being stored.
struct PlannedActivity {
  orm::Activity Activity;
  std::vector<ActivityProblem> Problems;
};

// Resolves every record of an activity file, whose keys are "class" (a class name),
// "teacher" (a teacher's user name; empty for none), "subject" (a subject name) and
// "hours" (a whole number). Names are matched exactly as stored, and a name that several
// live records share is a problem rather than a guess. Stores nothing; fails on a
// database error or a record without one of the four keys.
base::Result<std::vector<PlannedActivity>> PlanActivities(const DB& db,
                                                          const datasource::Importer& importer);

// Stores the activities in one transaction, each through the normal activity write with
// its hours bookkeeping; any failure rolls every one of them back.
base::Error StoreActivities(const DB& db, std::vector<Activity>& activities);

}  // namespace orm
