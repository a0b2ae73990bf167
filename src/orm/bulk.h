// Changes of many records at once: a set of activities deleted, given to another teacher
// or class, or set to other hours; a set of classes, subjects or teachers deleted with
// what becomes of their activities. Each change is one transaction made of the ordinary
// writes, so every activity it touches goes through its hooks and the teachers' hours and
// join rows come out as if the activities had been changed one by one.
//
//   orm::ActivityChange move{.What = orm::ActivityChange::MoveToTeacher, .To = 7};
//   base::Result<orm::BulkOutcome> done = orm::ChangeActivities(orm::currDB, ids, move);
//
//   orm::Dependents alsoDelete{.What = orm::Dependents::Delete};
//   done = orm::DeleteWithDependents<orm::Class>(orm::currDB, classIDs, alsoDelete);
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "orm/orm.h"

namespace orm {

// One change made to every chosen activity.
struct ActivityChange {
  enum Kind { Delete, MoveToTeacher, MoveToClass, SetHours };
  Kind What = Delete;
  std::uint64_t To = 0;    // the teacher or class of a move; teacher 0 takes the teacher away
  std::int64_t Hours = 0;  // of SetHours
};

// What becomes of the activities of a class, subject or teacher that is deleted.
struct Dependents {
  enum Kind { Leave, Delete, Move };
  Kind What = Leave;     // Leave: they keep pointing to the deleted record
  std::uint64_t To = 0;  // the record of the same kind that Move gives them to
};

// Why a bulk change cannot be made.
enum class BulkRefusal {
  None,
  NothingChosen,  // no record was chosen
  Gone,           // some chosen record is not live
  TargetGone,     // the teacher, class or subject to move to is not live
  TargetDeleted,  // the record to move to is among those deleted
  HoursOutOfRange,
};

// The text of a refusal, for logs and callers without a translation.
std::string_view Describe(BulkRefusal refusal);

// What a bulk change did (or, from its preview, would do).
struct BulkOutcome {
  BulkRefusal Refused = BulkRefusal::None;  // the preview's verdict; None once done
  std::size_t Records = 0;                  // the chosen records changed or deleted
  std::size_t Activities = 0;               // the activities changed or deleted, theirs included
  std::int64_t Hours = 0;            // the weekly hours of those activities before the change
  std::set<std::uint64_t> Teachers;  // whose current hours the change recomputes
};

// Applies `change` to the live activities `ids` in one transaction of `db`. Fails, changing
// nothing, with the refusal's text when the preview refuses, or on any write's error.
base::Result<BulkOutcome> ChangeActivities(const DB& db, const std::vector<std::uint64_t>& ids,
                                           const ActivityChange& change);
// What ChangeActivities would do, or why it cannot, reading only; fails on a read's error.
base::Result<BulkOutcome> PreviewActivities(const DB& db, const std::vector<std::uint64_t>& ids,
                                            const ActivityChange& change);

// Deletes the live records `ids` (Class, Subject or Teacher) in one transaction of `db`,
// after deleting their activities or moving them to the record `dependents.To`, or
// leaving them. Fails, changing nothing, with the refusal's text when the preview
// refuses, or on any write's error.
template <class Owner>
base::Result<BulkOutcome> DeleteWithDependents(const DB& db, const std::vector<std::uint64_t>& ids,
                                               const Dependents& dependents);
// What DeleteWithDependents would do, or why it cannot, reading only.
template <class Owner>
base::Result<BulkOutcome> PreviewDelete(const DB& db, const std::vector<std::uint64_t>& ids,
                                        const Dependents& dependents);

}  // namespace orm
