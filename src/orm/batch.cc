/*
 * Carries out planned imports and can take one back as a whole. Each import has a batch row,
 * created first because every row note carries its ID, and writeRow stores beside each created or
 * changed record a note with the record's fingerprint. ImportRecorded commits group by group and
 * lists refused rows in its report, while ImportActivitiesRecorded stores all of its rows or none.
 * UndoImport reads the notes back, compares the fingerprints with the live records, and deletes or
 * restores them if no row has a problem.
 */
#include "orm/batch.h"

#include <algorithm>
#include <map>
#include <string_view>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "lib/db/query.h"
#include "orm/orm.h"

namespace orm {
namespace {

// The SHA-1 of the fields, each with its length in front so that no two lists of fields
// read alike, in hex.
std::string fingerprint(std::initializer_list<std::string> fields) {
  std::string joined;
  // {"ab", "c"} joins to "2:ab1:c" and {"a", "bc"} to "1:a2:bc"; without the lengths both would
  // read "abc" and hash alike.
  for (const std::string& f : fields) joined += std::to_string(f.size()) + ":" + f;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  std::string hex;
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

// The imported columns of each kind, as an undo compares them to see whether a record
// was changed after the import.
std::string snapshot(const Teacher& t) {
  // Fingerprints are stored with the notes, so the fields and their order are part of the stored
  // data: changing them would make an undo of earlier batches see their live records as changed.
  return fingerprint({t.Name, t.Surname, std::to_string(t.Hours), t.TelephoneNumber});
}
std::string snapshot(const Class& c) {
  return fingerprint({c.Name, std::to_string(c.CoordinatorID), std::to_string(c.MinuterID)});
}
std::string snapshot(const Subject& s) { return fingerprint({s.Name}); }
// The name is left out: a rename alone neither counts as a change in writeRow nor stops an undo.
std::string snapshot(const Activity& a) {
  return fingerprint({std::to_string(a.ClassID), std::to_string(a.TeacherID),
                      std::to_string(a.SubjectID), std::to_string(a.Hours)});
}

std::string label(const Teacher& t) { return t.Name + " " + t.Surname; }
std::string label(const Class& c) { return c.Name; }
std::string label(const Subject& s) { return s.Name; }
std::string label(const Activity& a) { return a.Name; }

// The name is stored in the batch's Kind and compared again by UndoImport, which takes an
// unmatched one for activities. Changing a name here would send stored batches of that kind down
// the wrong branch.
template <class Kind>
constexpr std::string_view kindName() {
  if constexpr (std::is_same_v<Kind, Teacher>) return "teachers";
  if constexpr (std::is_same_v<Kind, Class>) return "classes";
  if constexpr (std::is_same_v<Kind, Subject>) return "subjects";
  if constexpr (std::is_same_v<Kind, Activity>) return "activities";
}

// An activity's name with other hours: the name ends in " <hours>h".
std::string renamed(const Activity& a, std::int64_t hours) {
  // Cuts at the last space, since class and subject names may hold spaces too: "5 A Maths 2h" with
  // 3 hours becomes "5 A Maths 3h". A name without a space is kept whole and gets the hours added.
  std::size_t space = a.Name.rfind(' ');
  return (space == std::string::npos ? a.Name : a.Name.substr(0, space)) + " " +
         std::to_string(hours) + "h";
}

// Brings a stored record in line with an imported row: a teacher's weekly hours and
// telephone where the file has those columns, an activity's hours. A class or subject
// matched by its name has nothing else to take.
void update(Teacher& stored, const Teacher& row, const datasource::ImportRecord& record) {
  // A blank hours cell keeps the stored hours; the telephone has no such test and is taken
  // whenever the record has that column.
  if (const std::string* hours = record.Text("hours"); hours && !hours->empty())
    stored.Hours = row.Hours;
  if (record.Has("telephone")) stored.TelephoneNumber = row.TelephoneNumber;
}
// Classes and subjects land here, as the plain overload wins for teachers and writeRow handles
// activities itself. Nothing changes, so writeRow finds equal fingerprints and reports the row as
// skipped.
template <class Named>
void update(Named&, const Named&, const datasource::ImportRecord&) {}

// What an update changes, kept in `note`, and what an undo puts back from it.
void keep(ImportedRow& note, const Teacher& t) {
  // Both values are noted even when just one is about to change, because restore puts both back.
  note.PrevHours = t.Hours;
  note.PrevTelephone = t.TelephoneNumber;
}
void keep(ImportedRow& note, const Activity& a) { note.PrevHours = a.Hours; }
template <class Named>
void keep(ImportedRow&, const Named&) {}

void restore(Teacher& t, const ImportedRow& note) {
  t.Hours = note.PrevHours;
  t.TelephoneNumber = note.PrevTelephone;
}
// The note holds the earlier hours but no name, so the name is rebuilt from the current one to
// match them.
void restore(Activity& a, const ImportedRow& note) {
  a.Name = renamed(a, note.PrevHours);
  a.Hours = note.PrevHours;
}
template <class Named>
void restore(Named&, const ImportedRow&) {}

enum class Outcome { Created, Updated, Skipped };

// Writes one planned row through `tx` and records what it did in batch `batchID`.
template <class Kind>
base::Result<Outcome> writeRow(DB& tx, const Planned<Kind>& row,
                               const datasource::ImportRecord* record, Existing mode,
                               std::uint64_t batchID, std::size_t line) {
  ImportedRow note;
  note.ImportBatchID = batchID;
  note.Line = static_cast<std::int64_t>(line);
  // With Existing::Add a row is created even if it matches stored records, so Match is not looked
  // at here.
  if (row.State == Presence::New || mode == Existing::Add) {
    Kind created = row.Record;  // a run after a deadlock starts again from the plan
    if (base::Error err = tx.Create(created)) return err;
    // The ID is known only after Create. Record and note go through the same transaction, so
    // neither is stored without the other.
    note.RecordID = created.ID;
    note.Created = true;
    note.Fingerprint = snapshot(created);
    if (base::Error err = tx.Create(note)) return err;
    return Outcome::Created;
  }
  // Reached from ImportActivitiesRecorded; ImportRecorded sets such rows aside before sending. No
  // note is written, so an undo passes the record by.
  if (mode == Existing::Skip) return Outcome::Skipped;
  Kind stored;
  // Read again inside the transaction, so the comparison and the noted values come from the row as
  // stored now and not as it was when planned.
  if (base::Error err = tx.First(stored, row.Match)) return err;
  // The fingerprint and the earlier values must be taken before the assignments below, which
  // overwrite them.
  const std::string before = snapshot(stored);
  keep(note, stored);
  if constexpr (std::is_same_v<Kind, Activity>) {
    stored.Name = row.Record.Name;
    stored.Hours = row.Record.Hours;
  } else {
    // `record` is null for activities, which take the other branch at compile time; the remaining
    // kinds come from ImportRecorded, which passes a real record.
    update(stored, row.Record, *record);
  }
  note.Fingerprint = snapshot(stored);
  // Stored hours of 18 and a row with 18 save nothing and leave no note. For an activity only
  // different hours get past this point, as its other compared fields are not touched.
  if (note.Fingerprint == before) return Outcome::Skipped;
  if (base::Error err = tx.Save(stored)) return err;
  note.RecordID = stored.ID;
  if (base::Error err = tx.Create(note)) return err;
  return Outcome::Updated;
}

void tally(ImportReport& report, Outcome outcome) {
  switch (outcome) {
    case Outcome::Created:
      ++report.Stored;
      break;
    case Outcome::Updated:
      ++report.Updated;
      break;
    case Outcome::Skipped:
      ++report.Skipped;
      break;
  }
}

// Goes through currDB, outside the row transactions, so the batch row and its ID outlast a group
// of rows that is rolled back.
base::Result<ImportBatch> openBatch(std::string_view kind, const std::string& fileName) {
  ImportBatch batch;
  batch.Kind = std::string(kind);
  batch.FileName = fileName;
  if (base::Error err = currDB.Create(batch)) return err;
  return batch;
}

// Until this save the stored batch row has the counts it was created with.
base::Error closeBatch(ImportBatch& batch, const ImportReport& report) {
  batch.Created = static_cast<std::int64_t>(report.Stored);
  batch.Updated = static_cast<std::int64_t>(report.Updated);
  batch.Skipped = static_cast<std::int64_t>(report.Skipped);
  batch.Refused = static_cast<std::int64_t>(report.Refused.size());
  return currDB.Save(batch);
}

// The live records of the ids, by id; a list of any length is read in chunks.
template <class Kind>
base::Result<std::map<std::uint64_t, Kind>> liveByID(DB& tx, const std::vector<ImportedRow>& rows) {
  std::map<std::uint64_t, Kind> out;
  // With a chunk of 100, 250 rows would be read as 0-99, 100-199 and 200-249. Ids without a live
  // record are simply absent from the map, which is how undoRows tells that a record is gone.
  for (std::size_t at = 0; at < rows.size(); at += db::kListChunk) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = at; i < std::min(rows.size(), at + db::kListChunk); ++i)
      ids.push_back(rows[i].RecordID);
    std::vector<Kind> found;
    if (base::Error err = tx.Where("id IN ?", ids).Find(found)) return err;
    for (Kind& k : found) out.emplace(k.ID, std::move(k));
  }
  return out;
}

// How many activities, or else assignments, use a record an import created.
base::Result<std::int64_t> uses(DB& tx, Teacher& t) {
  base::Result<std::int64_t> activities = tx.Where("teacher_id = ?", t.ID).Count<Activity>();
  // Returns early on an error as well as on a count above zero, so the two kinds of use are not
  // added up: 2 activities and 3 classes give 2, while no activities, 3 classes and 1 subject give
  // 4.
  if (!activities || *activities > 0) return activities;
  std::vector<Class> classes;
  std::vector<Subject> subjects;
  if (base::Error err = tx.Model(t).Related(classes, "Classes")) return err;
  if (base::Error err = tx.Model(t).Related(subjects, "Subjects")) return err;
  return static_cast<std::int64_t>(classes.size() + subjects.size());
}
template <class Named>
base::Result<std::int64_t> uses(DB& tx, Named& record) {
  // Serves classes and subjects; any type other than Class is counted by the subject column.
  constexpr bool isClass = std::is_same_v<Named, Class>;
  base::Result<std::int64_t> activities =
      tx.Where(isClass ? "class_id = ?" : "subject_id = ?", record.ID).template Count<Activity>();
  if (!activities || *activities > 0) return activities;
  std::vector<Teacher> teachers;
  if (base::Error err = tx.Model(record).Related(teachers, "Teachers")) return err;
  return static_cast<std::int64_t>(teachers.size());
}
// Activities are not checked for users, so an undo of them can be stopped by a changed record but
// not by one in use.
base::Result<std::int64_t> uses(DB&, Activity&) { return 0; }

// Checks every row of the batch, and only when none has a problem takes them back,
// the last first.
template <class Kind>
base::Error undoRows(DB& tx, const std::vector<ImportedRow>& rows,
                     std::vector<UndoProblem>& problems) {
  base::Result<std::map<std::uint64_t, Kind>> live = liveByID<Kind>(tx, rows);
  if (!live) return live.error();
  for (const ImportedRow& row : rows) {
    auto it = live->find(row.RecordID);
    if (it == live->end()) {
      // A created record deleted since is gone already; an updated one cannot come back.
      if (!row.Created) problems.push_back({UndoProblem::Changed, row.Line, ""});
      continue;
    }
    Kind& record = it->second;
    // If the import raised the hours from 18 to 20 and they are 22 now, restoring 18 would lose
    // the later edit, so the row becomes a problem instead.
    if (snapshot(record) != row.Fingerprint) {
      problems.push_back({UndoProblem::Changed, row.Line, label(record)});
      continue;
    }
    // An updated record stays in place with its earlier values, so its users do not matter.
    if (!row.Created) continue;
    base::Result<std::int64_t> n = uses(tx, record);
    if (!n) return n.error();
    if (*n > 0)
      problems.push_back(
          {UndoProblem::InUse, row.Line, label(record), static_cast<std::size_t>(*n)});
  }
  // Problems are not an error: the caller gets them in the list, and nothing has been written yet.
  if (!problems.empty()) return {};
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    auto it = live->find(row->RecordID);
    // Only created records can be absent here, since an absent updated one was a problem in the
    // first pass.
    if (it == live->end()) continue;
    Kind& record = it->second;
    if (row->Created) {
      if (base::Error err = tx.Delete(record)) return err;
    } else {
      restore(record, *row);
      if (base::Error err = tx.Save(record)) return err;
    }
  }
  return {};
}

}  // namespace

// `plan`, the importer's records and `lines` are read with the same index and must line up, one
// entry per row. A row that fails ends up in the report's Refused; the returned error concerns the
// batch row itself.
template <class Kind>
base::Result<ImportReport> ImportRecorded(std::vector<Planned<Kind>>& plan,
                                          const datasource::Importer& importer,
                                          std::span<const std::size_t> lines, Existing mode,
                                          const std::string& fileName) {
  base::Result<ImportBatch> batch = openBatch(kindName<Kind>(), fileName);
  if (!batch) return batch.error();
  ImportReport report;
  report.BatchID = batch->ID;
  const std::vector<datasource::ImportRecord>& records = importer.Records();

  // The rows to send: those without problems, and no conflict to update.
  std::vector<std::size_t> sent;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    Planned<Kind>& row = plan[i];
    // A conflict is refused under Update, skipped under Skip and created as a new record under
    // Add. The problem is added to the caller's plan as well as to the report, and a row that
    // already had problems is refused in every mode.
    if (row.State == Presence::Conflict && mode == Existing::Update)
      row.Problems.push_back({RowProblem::Ambiguous, label(row.Record)});
    if (!row.Problems.empty()) {
      report.Refused.push_back({i, {}, row.Problems});
    } else if (row.State != Presence::New && mode == Existing::Skip) {
      ++report.Skipped;
    } else {
      sent.push_back(i);
    }
  }

  // In batches of kImportBatch rows, each in one transaction; a batch the database
  // refuses any row of is sent again one row at a time, so every row stands alone.
  auto write = [&](DB& tx, std::size_t i) {
    return writeRow(tx, plan[i], &records[i], mode, batch->ID, lines[i]);
  };
  for (std::size_t first = 0; first < sent.size(); first += kImportBatch) {
    const std::size_t last = std::min(sent.size(), first + kImportBatch);
    std::vector<Outcome> outcomes;
    // Tells a refused row from a failed commit: it turns true once every row of the group is
    // written, so an error seen with it set came after the last write.
    bool committing = false;
    base::Error err = currDB.Transaction([&](DB& tx) -> base::Error {
      // The function may run again after a deadlock, so whatever an earlier run left is dropped
      // first; otherwise outcomes would be counted twice.
      outcomes.clear();
      committing = false;
      for (std::size_t k = first; k < last; ++k) {
        base::Result<Outcome> outcome = write(tx, sent[k]);
        if (!outcome) return outcome.error();
        outcomes.push_back(*outcome);
      }
      committing = true;
      return {};
    });
    if (!err) {
      // Counted only after the transaction succeeded, so rows that were rolled back do not show up
      // as stored.
      for (Outcome o : outcomes) tally(report, o);
      continue;
    }
    for (std::size_t k = first; k < last; ++k) {
      if (committing) {
        // Whether the rows are stored cannot be known: none is counted or sent again.
        report.Refused.push_back({sent[k], err, {}});
        continue;
      }
      Outcome outcome = Outcome::Skipped;
      base::Error alone = currDB.Transaction([&](DB& tx) -> base::Error {
        base::Result<Outcome> o = write(tx, sent[k]);
        if (!o) return o.error();
        outcome = *o;
        return {};
      });
      if (alone)
        report.Refused.push_back({sent[k], std::move(alone), {}});
      else
        tally(report, outcome);
    }
  }
  // Rows refused before sending were listed ahead of those the database refused; sorting puts them
  // back in plan order, so 7 then 3 becomes 3 then 7.
  std::sort(report.Refused.begin(), report.Refused.end(),
            [](const Refusal& a, const Refusal& b) { return a.Index < b.Index; });
  if (base::Error err = closeBatch(*batch, report)) return err;
  return report;
}

// The template's body is in this source file, so other files can link only to the kinds
// instantiated here. Activities go through ImportActivitiesRecorded instead.
template base::Result<ImportReport> ImportRecorded<Teacher>(std::vector<Planned<Teacher>>&,
                                                            const datasource::Importer&,
                                                            std::span<const std::size_t>, Existing,
                                                            const std::string&);
template base::Result<ImportReport> ImportRecorded<Class>(std::vector<Planned<Class>>&,
                                                          const datasource::Importer&,
                                                          std::span<const std::size_t>, Existing,
                                                          const std::string&);
template base::Result<ImportReport> ImportRecorded<Subject>(std::vector<Planned<Subject>>&,
                                                            const datasource::Importer&,
                                                            std::span<const std::size_t>, Existing,
                                                            const std::string&);

// Marks the rows in place for the caller to act on; ImportActivitiesRecorded does not look at
// Problems and writes every row it is given. A second call on the same plan would add the problem
// twice.
void RefuseAmbiguous(std::vector<PlannedActivity>& plan, Existing mode) {
  if (mode != Existing::Update) return;
  for (PlannedActivity& row : plan)
    if (row.State == Presence::Conflict)
      row.Problems.push_back({RowProblem::Ambiguous, row.Record.Name});
}

base::Result<ImportReport> ImportActivitiesRecorded(std::vector<PlannedActivity>& plan,
                                                    std::span<const std::size_t> lines,
                                                    Existing mode, const std::string& fileName) {
  ImportReport report;
  ImportBatch batch;
  // One failing row rolls back everything, the batch row included, and its error is returned in
  // place of a report.
  base::Error err = currDB.Transaction([&](DB& tx) -> base::Error {
    // A repeated run must start from empty counts and a batch without the ID of the run that was
    // rolled back.
    report = {};
    batch = {};
    batch.Kind = std::string(kindName<Activity>());
    batch.FileName = fileName;
    if (base::Error err = tx.Create(batch)) return err;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      base::Result<Outcome> outcome = writeRow(tx, plan[i], nullptr, mode, batch.ID, lines[i]);
      if (!outcome) return outcome.error();
      tally(report, *outcome);
    }
    // Saved through `tx` and not by closeBatch, which uses currDB, so the counts commit together
    // with the rows. There is no refused count to set, as a refusal ends the whole import.
    batch.Created = static_cast<std::int64_t>(report.Stored);
    batch.Updated = static_cast<std::int64_t>(report.Updated);
    batch.Skipped = static_cast<std::int64_t>(report.Skipped);
    return tx.Save(batch);
  });
  if (err) return err;
  report.BatchID = batch.ID;
  return report;
}

// An empty list means the batch was taken back; a list with entries means nothing was changed, and
// an error that the undo could not be carried out.
base::Result<std::vector<UndoProblem>> UndoImport(std::uint64_t id) {
  std::vector<UndoProblem> problems;
  base::Error err = currDB.Transaction([&](DB& tx) -> base::Error {
    problems.clear();
    ImportBatch batch;
    if (base::Error err = tx.First(batch, id)) return err;
    // A batch is undone once; a second request gets the single problem Undone, without a line or
    // label.
    if (batch.UndoneAt) {
      problems.push_back({UndoProblem::Undone});
      return {};
    }
    std::vector<ImportedRow> rows;
    if (base::Error err = tx.Where("import_batch_id = ?", id).Find(rows)) return err;
    // Puts the notes in ID order, which undoRows then walks backwards.
    std::sort(rows.begin(), rows.end(),
              [](const ImportedRow& a, const ImportedRow& b) { return a.ID < b.ID; });
    base::Error err;
    if (batch.Kind == kindName<Teacher>())
      err = undoRows<Teacher>(tx, rows, problems);
    else if (batch.Kind == kindName<Class>())
      err = undoRows<Class>(tx, rows, problems);
    else if (batch.Kind == kindName<Subject>())
      err = undoRows<Subject>(tx, rows, problems);
    else
      err = undoRows<Activity>(tx, rows, problems);
    // With problems `err` is empty, so the transaction ends normally but UndoneAt stays unset, and
    // the undo can be tried again once they are resolved.
    if (err || !problems.empty()) return err;
    // Set in the same transaction as the deletions and restores, so the batch is marked undone
    // exactly when they take effect.
    batch.UndoneAt = base::Now();
    return tx.Save(batch);
  });
  if (err) return err;
  return problems;
}

}  // namespace orm
