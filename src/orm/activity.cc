#include <fmt/format.h>

#include "orm/orm.h"

namespace orm {
namespace {

// Removes the teacher's join row for the class or subject `id` (its key column in
// "activities" is `column`) unless another live activity of the teacher still ties the
// teacher to it. Works by identifier, so a class or subject that is gone is let go too.
template <class T>
base::Error releaseUnlessUsed(DB& tx, Teacher& teacher, std::string_view field,
                              std::string_view column, std::uint64_t id) {
  base::Result<std::int64_t> others = tx.Where("teacher_id = ?", teacher.ID)
                                          .Where(std::string(column) + " = ?", id)
                                          .Count<Activity>();
  if (!others) return others.error();
  if (*others > 0) return {};
  T released;
  released.ID = id;
  return tx.Model(teacher).Association(field).Delete(released);
}

}  // namespace

std::string Activity::ComposeName(std::string_view className, std::string_view subjectName,
                                  std::int64_t hours) {
  return fmt::format("{} {} {}h", className, subjectName, hours);
}

base::Error Activity::lockStored(DB& tx, Activity& stored) const {
  return tx.ForUpdate().First(stored, ID);
}

base::Error Activity::BeforeUpdate(DB& tx) {
  Activity stored;
  if (base::Error err = lockStored(tx, stored)) return err;
  prevTeacherID = stored.TeacherID;
  prevClassID = stored.ClassID;
  prevSubjectID = stored.SubjectID;
  return Teacher::Lock(tx, {prevTeacherID, TeacherID});
}

// The bookkeeping undoes what the row holds now, which a save since the caller read it
// may have changed: the record takes the stored values. An activity deleted meanwhile
// fails with "record not found". A delete by conditions alone has no row to read.
base::Error Activity::BeforeDelete(DB& tx) {
  if (ID == 0) return {};
  Activity stored;
  if (base::Error err = lockStored(tx, stored)) return err;
  *this = std::move(stored);
  return Teacher::Lock(tx, {TeacherID});
}

base::Error Activity::AfterCreate(DB& tx) { return createUpdateActivity(tx); }

base::Error Activity::AfterSave(DB& tx) { return createUpdateActivity(tx); }

base::Error Activity::AfterDelete(DB& tx) { return deleteActivity(tx); }

// A change of teacher, class or subject lets the previous teacher go of what this
// activity no longer ties it to; the current teacher then gets its hours, class and
// subject.
base::Error Activity::createUpdateActivity(DB& tx) {
  const bool changed =
      prevTeacherID != TeacherID || prevClassID != ClassID || prevSubjectID != SubjectID;
  if (prevTeacherID != 0 && changed)
    if (base::Error err =
            deleteRelatedTeacherAssociations(tx, prevTeacherID, prevClassID, prevSubjectID))
      return err;
  if (TeacherID != 0) return updateRelatedTeacher(tx, TeacherID);
  return {};
}

// The teacher is read by CalcHours's update, whose hook locks its row and reads it first:
// a teacher that is gone fails it with "record not found". Only its ID is needed here.
base::Error Activity::updateRelatedTeacher(DB& tx, std::uint64_t teacherID) {
  orm::Teacher teacher;
  teacher.ID = teacherID;
  if (base::Error err = teacher.CalcHours(tx)) return err;
  orm::Class cls;
  if (base::Error err = tx.First(cls, ClassID)) return err;
  if (base::Error err = tx.Model(teacher).Association("Classes").Append(cls)) return err;
  orm::Subject subject;
  if (base::Error err = tx.First(subject, SubjectID)) return err;
  return tx.Model(teacher).Association("Subjects").Append(subject);
}

// A teacher that no longer exists is passed over, so that an activity left behind by a
// deleted teacher can still be deleted or given to another one.
base::Error Activity::deleteRelatedTeacherAssociations(DB& tx, std::uint64_t teacherID,
                                                       std::uint64_t classID,
                                                       std::uint64_t subjectID) {
  orm::Teacher teacher;
  teacher.ID = teacherID;
  base::Error err = teacher.CalcHours(tx);
  if (IsRecordNotFound(err)) return {};
  if (!err) err = releaseUnlessUsed<orm::Class>(tx, teacher, "Classes", "class_id", classID);
  if (err) return err;
  return releaseUnlessUsed<orm::Subject>(tx, teacher, "Subjects", "subject_id", subjectID);
}

base::Error Activity::deleteActivity(DB& tx) {
  if (TeacherID == 0) return {};
  return deleteRelatedTeacherAssociations(tx, TeacherID, ClassID, SubjectID);
}

}  // namespace orm
