/*
 * Plans a change to many activities, classes, subjects or teachers, then carries it out in one
 * transaction. The previews and the writing functions both go through planActivities or
 * planDelete, which load the chosen rows, set a verdict and add up the outcome; the writers plan
 * again on the transaction's own handle, so an earlier preview is not relied on. A refusal becomes
 * an error inside the transaction and ends it before the first write. Otherwise the records are
 * written one at a time through Save and Delete, with Namer recomposing the names of changed
 * activities before they are saved.
 */
#include "orm/bulk.h"

#include <algorithm>
#include <map>
#include <string>

#include "lib/db/query.h"

namespace orm {
namespace {

using IDs = std::vector<std::uint64_t>;

// Sorted and without repeats, since both are relied on later: the planners compare the number of
// ids with the number of rows found, and planDelete searches the ids with binary_search. {5, 2, 5}
// becomes {2, 5}, which two live rows satisfy.
IDs distinct(IDs ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The live rows of T whose `column` is among `ids`, read in chunks that fit a statement.
template <class T>
base::Error findIn(const DB& db, std::string_view column, const IDs& ids, std::vector<T>& out) {
  out.clear();
  for (std::size_t at = 0; at < ids.size(); at += db::kListChunk) {
    // The last chunk may be shorter. If kListChunk were 100, 250 ids would be read as 100, 100 and
    // 50; no ids means no query and an empty `out`.
    IDs chunk(ids.begin() + at, ids.begin() + std::min(ids.size(), at + db::kListChunk));
    std::vector<T> part;
    if (base::Error err = db.Where(std::string(column) + " IN ?", chunk).Find(part)) return err;
    for (T& record : part) out.push_back(std::move(record));
  }
  return {};
}

// How the activities point to each kind of record they depend on.
template <class Owner>
struct Key;
// Column finds the activities in SQL and Member changes the same key in memory, so the two must
// name the same field in each specialization.
template <>
struct Key<Class> {
  static constexpr std::string_view Column = "class_id";
  static constexpr std::uint64_t Activity::*Member = &Activity::ClassID;
};
template <>
struct Key<Subject> {
  static constexpr std::string_view Column = "subject_id";
  static constexpr std::uint64_t Activity::*Member = &Activity::SubjectID;
};
template <>
struct Key<Teacher> {
  static constexpr std::string_view Column = "teacher_id";
  static constexpr std::uint64_t Activity::*Member = &Activity::TeacherID;
};

// Whether `id` names a live T; teacher 0 stands for "no teacher" and always does.
template <class T>
base::Result<bool> live(const DB& db, std::uint64_t id) {
  if (std::is_same_v<T, Teacher> && id == 0) return true;
  T record;
  base::Error err = db.First(record, id);
  // A missing record is an answer here, not a failure; other errors are passed on, so that a
  // failed read is not taken for a missing target.
  if (IsRecordNotFound(err)) return false;
  if (err) return err;
  return true;
}

// Names activities after their class, subject and hours as they stand once changed. An
// activity whose class or subject is gone keeps the name it has.
class Namer {
 public:
  explicit Namer(const DB& db) : db_(db) {}

  base::Error Rename(Activity& a) {
    base::Result<const std::string*> cls = name<Class>(classes_, a.ClassID);
    if (!cls) return cls.error();
    base::Result<const std::string*> subject = name<Subject>(subjects_, a.SubjectID);
    if (!subject) return subject.error();
    if (*cls && *subject) a.Name = Activity::ComposeName(**cls, **subject, a.Hours);
    return {};
  }

 private:
  using Names = std::map<std::uint64_t, std::optional<std::string>>;

  // Looks a name up once per id and remembers a missing record as nullopt, so that it is not asked
  // for again. The returned pointer leads into the map, whose nodes stay put when others are
  // inserted; null means the record is gone.
  template <class T>
  base::Result<const std::string*> name(Names& names, std::uint64_t id) {
    auto found = names.find(id);
    if (found == names.end()) {
      T record;
      base::Error err = db_.First(record, id);
      if (err && !IsRecordNotFound(err)) return err;
      found = names.emplace(id, err ? std::nullopt : std::optional(record.Name)).first;
    }
    return found->second ? &*found->second : nullptr;
  }

  const DB& db_;
  Names classes_, subjects_;
};

// The chosen activities, with the preview's verdict on the change.
struct ActivityPlan {
  BulkOutcome Outcome;
  std::vector<Activity> Activities;
};

base::Result<ActivityPlan> planActivities(const DB& db, const IDs& chosen,
                                          const ActivityChange& change) {
  ActivityPlan plan;
  BulkOutcome& outcome = plan.Outcome;
  const IDs ids = distinct(chosen);
  if (ids.empty()) {
    outcome.Refused = BulkRefusal::NothingChosen;
    return plan;
  }
  if (base::Error err = findIn(db, "id", ids, plan.Activities)) return err;
  // Later checks overwrite earlier ones, so one verdict is reported: hours of -1 for an activity
  // that is gone give HoursOutOfRange, not Gone.
  if (plan.Activities.size() != ids.size()) outcome.Refused = BulkRefusal::Gone;
  if (change.What == ActivityChange::SetHours &&
      (change.Hours < 0 || change.Hours > kMaxWeeklyHours))
    outcome.Refused = BulkRefusal::HoursOutOfRange;
  base::Result<bool> target = true;
  if (change.What == ActivityChange::MoveToTeacher) target = live<Teacher>(db, change.To);
  if (change.What == ActivityChange::MoveToClass) target = live<Class>(db, change.To);
  if (!target) return target.error();
  if (!*target) outcome.Refused = BulkRefusal::TargetGone;

  outcome.Records = outcome.Activities = plan.Activities.size();
  for (const Activity& a : plan.Activities) {
    outcome.Hours += a.Hours;
    if (a.TeacherID != 0) outcome.Teachers.insert(a.TeacherID);
  }
  // The new teacher gains hours just as the old ones lose them.
  if (change.What == ActivityChange::MoveToTeacher && change.To != 0)
    outcome.Teachers.insert(change.To);
  return plan;
}

template <class Owner>
struct OwnerPlan {
  BulkOutcome Outcome;
  std::vector<Owner> Owners;
  std::vector<Activity> Activities;
};

template <class Owner>
base::Result<OwnerPlan<Owner>> planDelete(const DB& db, const IDs& chosen,
                                          const Dependents& dependents) {
  OwnerPlan<Owner> plan;
  BulkOutcome& outcome = plan.Outcome;
  const IDs ids = distinct(chosen);
  if (ids.empty()) {
    outcome.Refused = BulkRefusal::NothingChosen;
    return plan;
  }
  if (base::Error err = findIn(db, "id", ids, plan.Owners)) return err;
  if (plan.Owners.size() != ids.size()) outcome.Refused = BulkRefusal::Gone;
  if (base::Error err = findIn(db, Key<Owner>::Column, ids, plan.Activities)) return err;
  if (dependents.What == Dependents::Move) {
    // Asked before live(), because a target about to be deleted is still live at this point and
    // would pass.
    if (std::binary_search(ids.begin(), ids.end(), dependents.To)) {
      outcome.Refused = BulkRefusal::TargetDeleted;
    } else {
      base::Result<bool> target = live<Owner>(db, dependents.To);
      if (!target) return target.error();
      if (!*target) outcome.Refused = BulkRefusal::TargetGone;
    }
  }

  outcome.Records = plan.Owners.size();
  outcome.Activities = plan.Activities.size();
  for (const Activity& a : plan.Activities) {
    outcome.Hours += a.Hours;
    if (a.TeacherID != 0) outcome.Teachers.insert(a.TeacherID);
  }
  // Activities that are left alone are not saved, so their teachers are not counted as recomputed.
  if (dependents.What == Dependents::Leave) outcome.Teachers.clear();
  if (std::is_same_v<Owner, Teacher>) {
    // Deleted teachers drop out and the one who takes over comes in: moving the activities of
    // teacher 3 to teacher 7 turns {3} into {} and then {7}. Teacher 0 is not a record and is not
    // counted.
    for (std::uint64_t id : ids) outcome.Teachers.erase(id);
    if (dependents.What == Dependents::Move && dependents.To != 0)
      outcome.Teachers.insert(dependents.To);
  }
  return plan;
}

base::Error refusal(BulkRefusal refused) { return base::Error(std::string(Describe(refused))); }

}  // namespace

std::string_view Describe(BulkRefusal refusal) {
  switch (refusal) {
    case BulkRefusal::None:
      return "";
    case BulkRefusal::NothingChosen:
      return "no record was chosen";
    case BulkRefusal::Gone:
      return "some of the chosen records no longer exist";
    case BulkRefusal::TargetGone:
      return "the record to move to does not exist";
    case BulkRefusal::TargetDeleted:
      return "the record to move to is one of those deleted";
    case BulkRefusal::HoursOutOfRange:
      return "the hours are out of range";
  }
  return "";
}

base::Result<BulkOutcome> PreviewActivities(const DB& db, const IDs& ids,
                                            const ActivityChange& change) {
  base::Result<ActivityPlan> plan = planActivities(db, ids, change);
  if (!plan) return plan.error();
  return std::move(plan->Outcome);
}

base::Result<BulkOutcome> ChangeActivities(const DB& db, const IDs& ids,
                                           const ActivityChange& change) {
  BulkOutcome outcome;
  base::Error err = db.Transaction([&](DB& tx) -> base::Error {
    // Planned within the transaction, so that the verdict and the rows written come from the same
    // handle, and a run repeated after a deadlock starts from fresh rows.
    base::Result<ActivityPlan> plan = planActivities(tx, ids, change);
    if (!plan) return plan.error();
    if (plan->Outcome.Refused != BulkRefusal::None) return refusal(plan->Outcome.Refused);
    Namer namer(tx);
    for (Activity& a : plan->Activities) {
      switch (change.What) {
        case ActivityChange::Delete:
          if (base::Error err = tx.Delete(a)) return err;
          // Skips the rename and save below, which would write the deleted activity again.
          continue;
        case ActivityChange::MoveToTeacher:
          a.TeacherID = change.To;
          break;
        case ActivityChange::MoveToClass:
          a.ClassID = change.To;
          break;
        case ActivityChange::SetHours:
          a.Hours = change.Hours;
          break;
      }
      if (base::Error err = namer.Rename(a)) return err;
      if (base::Error err = tx.Save(a)) return err;
    }
    // Assigned once all writes are done; an attempt that fails midway leaves `outcome` untouched.
    outcome = std::move(plan->Outcome);
    return {};
  });
  if (err) return err;
  return outcome;
}

template <class Owner>
base::Result<BulkOutcome> PreviewDelete(const DB& db, const IDs& ids,
                                        const Dependents& dependents) {
  base::Result<OwnerPlan<Owner>> plan = planDelete<Owner>(db, ids, dependents);
  if (!plan) return plan.error();
  return std::move(plan->Outcome);
}

template <class Owner>
base::Result<BulkOutcome> DeleteWithDependents(const DB& db, const IDs& ids,
                                               const Dependents& dependents) {
  BulkOutcome outcome;
  base::Error err = db.Transaction([&](DB& tx) -> base::Error {
    base::Result<OwnerPlan<Owner>> plan = planDelete<Owner>(tx, ids, dependents);
    if (!plan) return plan.error();
    if (plan->Outcome.Refused != BulkRefusal::None) return refusal(plan->Outcome.Refused);
    // The activities go first, while the records they point to still stand, so that their
    // hooks find the teacher, class and subject they are let go of.
    Namer namer(tx);
    for (Activity& a : plan->Activities) {
      if (dependents.What == Dependents::Delete) {
        if (base::Error err = tx.Delete(a)) return err;
      } else if (dependents.What == Dependents::Move) {
        // For Class this sets ClassID, for Teacher TeacherID; the name is then recomposed from the
        // new key, so the assignment has to come first.
        a.*Key<Owner>::Member = dependents.To;
        if (base::Error err = namer.Rename(a)) return err;
        if (base::Error err = tx.Save(a)) return err;
      }
    }
    for (Owner& owner : plan->Owners)
      if (base::Error err = tx.Delete(owner)) return err;
    outcome = std::move(plan->Outcome);
    return {};
  });
  if (err) return err;
  return outcome;
}

// The templates are defined in this file alone, so callers can link to just the owner types
// instantiated here. Another type needs a Key specialization and a line for both functions.
template base::Result<BulkOutcome> PreviewDelete<Class>(const DB&, const IDs&, const Dependents&);
template base::Result<BulkOutcome> PreviewDelete<Subject>(const DB&, const IDs&, const Dependents&);
template base::Result<BulkOutcome> PreviewDelete<Teacher>(const DB&, const IDs&, const Dependents&);
template base::Result<BulkOutcome> DeleteWithDependents<Class>(const DB&, const IDs&,
                                                               const Dependents&);
template base::Result<BulkOutcome> DeleteWithDependents<Subject>(const DB&, const IDs&,
                                                                 const Dependents&);
template base::Result<BulkOutcome> DeleteWithDependents<Teacher>(const DB&, const IDs&,
                                                                 const Dependents&);

}  // namespace orm
