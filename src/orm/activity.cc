#include <fmt/format.h>

#include "orm/orm.h"

namespace orm {

std::string Activity::ComposeName(std::string_view className, std::string_view subjectName,
                                  std::int64_t hours) {
  return fmt::format("{} {} {}h", className, subjectName, hours);
}

base::Error Activity::BeforeUpdate(DB& tx) {
  Activity stored;
  if (base::Error err = tx.First(stored, ID)) return err;
  prevTeacherID = stored.TeacherID;
  return {};
}

base::Error Activity::AfterCreate(DB& tx) { return createUpdateActivity(tx); }

base::Error Activity::AfterSave(DB& tx) { return createUpdateActivity(tx); }

base::Error Activity::AfterDelete(DB& tx) { return deleteActivity(tx); }

base::Error Activity::createUpdateActivity(DB& tx) {
  if (prevTeacherID != TeacherID && prevTeacherID != 0)
    if (base::Error err = deleteRelatedTeacherAssociations(tx, prevTeacherID)) return err;
  if (TeacherID != 0) return updateRelatedTeacher(tx, TeacherID);
  return {};
}

base::Error Activity::updateRelatedTeacher(DB& tx, std::uint64_t teacherID) {
  orm::Teacher teacher;
  if (base::Error err = tx.First(teacher, teacherID)) return err;
  if (base::Error err = teacher.CalcHours(tx)) return err;
  orm::Class cls;
  if (base::Error err = tx.First(cls, ClassID)) return err;
  if (base::Error err = tx.Model(teacher).Association("Classes").Append(cls)) return err;
  orm::Subject subject;
  if (base::Error err = tx.First(subject, SubjectID)) return err;
  return tx.Model(teacher).Association("Subjects").Append(subject);
}

// The join rows go even when another activity of the teacher is in the same class or
// teaches the same subject; the next bookkeeping run of that activity brings them back.
base::Error Activity::deleteRelatedTeacherAssociations(DB& tx, std::uint64_t teacherID) {
  orm::Teacher teacher;
  if (base::Error err = tx.First(teacher, teacherID)) return err;
  if (base::Error err = teacher.CalcHours(tx)) return err;
  orm::Class cls;
  if (base::Error err = tx.First(cls, ClassID)) return err;
  if (base::Error err = tx.Model(teacher).Association("Classes").Delete(cls)) return err;
  orm::Subject subject;
  if (base::Error err = tx.First(subject, SubjectID)) return err;
  return tx.Model(teacher).Association("Subjects").Delete(subject);
}

base::Error Activity::deleteActivity(DB& tx) {
  if (TeacherID == 0) return {};
  return deleteRelatedTeacherAssociations(tx, TeacherID);
}

}  // namespace orm
