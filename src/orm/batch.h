// Imports as recorded batches: every import made with a choice for the rows already
// stored notes which records it created and which it updated (their imported columns
// before and after), so that the office can see what it imported and take it back.
//
//   std::vector<orm::Planned<orm::Teacher>> plan = *orm::PlanTeachers(orm::currDB, edt);
//   orm::ImportReport report = *orm::ImportRecorded(plan, edt, lines, orm::Existing::Skip,
//                                                   "docenti.csv");
//   std::vector<orm::UndoProblem> left = *orm::UndoImport(report.BatchID);  // empty: undone
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "orm/import.h"

namespace orm {

// One import: what it was of, from which file, and what it did.
struct ImportBatch : RecordBase {
  std::string Kind;  // "teachers", "classes", "subjects" or "activities"
  std::string FileName;
  std::int64_t Created = 0;
  std::int64_t Updated = 0;
  std::int64_t Skipped = 0;
  std::int64_t Refused = 0;
  std::optional<base::Time> UndoneAt;
};
BOOST_DESCRIBE_STRUCT(ImportBatch, (RecordBase),
                      (Kind, FileName, Created, Updated, Skipped, Refused, UndoneAt))

// A record an import created or updated, with the file line it came from. An update
// changes no more than hours and a telephone number, which are kept as they were; the
// fingerprint of the record's imported columns as the import left them tells an undo
// whether the record was changed since.
struct ImportedRow : RecordBase {
  std::uint64_t ImportBatchID = 0;
  std::uint64_t RecordID = 0;
  std::int64_t Line = 0;
  bool Created = false;  // else updated
  std::int64_t PrevHours = 0;
  std::string PrevTelephone;
  std::string Fingerprint;  // SHA-1, in hex
};
BOOST_DESCRIBE_STRUCT(ImportedRow, (RecordBase),
                      (ImportBatchID, RecordID, Line, Created, PrevHours, PrevTelephone,
                       Fingerprint))

// Stores a planned teacher, class or subject file through currDB and records it as a
// batch. Each row stands or falls on its own, as in ImportReporting: a row with problems
// is refused before it is sent, and one the database refuses is noted. A present row is
// skipped, updated (a teacher's weekly hours and telephone, where the file has those
// columns; a class or subject has nothing to update and is skipped) or stored anyway, by
// `mode`; a conflicting row is never updated. `lines[i]` is the file line of plan[i].
template <class Kind>
base::Result<ImportReport> ImportRecorded(std::vector<Planned<Kind>>& plan,
                                          const datasource::Importer& importer,
                                          std::span<const std::size_t> lines, Existing mode,
                                          const std::string& fileName);

// Stores a planned activity file, none of whose rows has a problem, in one transaction
// through currDB, recorded as a batch: present rows skipped, their hours updated, or
// stored anyway, by `mode`. Fails, storing nothing, when the database refuses any row.
base::Result<ImportReport> ImportActivitiesRecorded(std::vector<PlannedActivity>& plan,
                                                    std::span<const std::size_t> lines,
                                                    Existing mode, const std::string& fileName);

// The rows of an activity file that `mode` cannot deal with: in Update mode a row that
// several stored activities match gets the problem Ambiguous.
void RefuseAmbiguous(std::vector<PlannedActivity>& plan, Existing mode);

// What keeps an import from being undone.
struct UndoProblem {
  enum Why {
    Undone,   // the import was undone already
    Changed,  // the record was changed after the import
    InUse,    // Count activities or assignments use a record the import created
  };
  Why What;
  std::int64_t Line = 0;  // the file line the record came from
  std::string Record;     // the record, as the office knows it ("Giuseppe Russo", "4A")
  std::size_t Count = 0;
};

// Undoes the recorded import `id` in one transaction through currDB: the records it
// created are deleted through the normal deletes, with their hours bookkeeping, and those
// it updated get their imported columns back. Returns the problems that keep it from
// being undone, every one of them (and then changes nothing), or none when it is undone.
// Fails with "record not found" when there is no such import.
base::Result<std::vector<UndoProblem>> UndoImport(std::uint64_t id);

}  // namespace orm
