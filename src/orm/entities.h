// The school's records. Each is a plain struct described once: its members (in stored
// order, embedded records first), the names forms use where they differ, and its
// relations. Everything else (tables, columns, JSON, form decoding, template access)
// is derived from these descriptions.
//
// Relations hold records by value: a list not loaded is absent (std::nullopt), a
// belongs-to record not loaded is in its empty form (every member zero). A belongs-to
// record is a base::Nested, one pointer until it is loaded, so that a list of classes
// does not carry two empty teachers per class.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "lib/base/describe.h"
#include "lib/base/error.h"
#include "lib/base/nested.h"
#include "lib/base/time.h"
#include "lib/db/relation.h"

namespace datasource {
struct ImportRecord;
}

namespace orm {

class DB;
struct Class;
struct Subject;
struct Activity;
struct Department;
struct Issue;
struct Student;
struct Teacher;

// The most weekly hours a teacher or an activity may be given in a form: more than a
// school week holds is a typing error.
constexpr std::int64_t kMaxWeeklyHours = 40;

// How a teacher's current hours stand against its weekly hours.
struct HoursBalance {
  std::string State;            // "unset" (no weekly hours), "under", "exact" or "over"
  std::int64_t Difference = 0;  // hours away from the weekly hours, never negative
};
BOOST_DESCRIBE_STRUCT(HoursBalance, (), (State, Difference))

// The header every stored record begins with.
struct RecordBase {
  std::uint64_t ID = 0;  // 0 until the database assigns one
  base::Time CreatedAt;
  base::Time UpdatedAt;
  std::optional<base::Time> DeletedAt;  // set once the record is soft-deleted

  static constexpr std::string_view EmbeddedName = "RecordBase";
};
BOOST_DESCRIBE_STRUCT(RecordBase, (), (ID, CreatedAt, UpdatedAt, DeletedAt))

// The person record embedded in every kind of person.
struct Credential {
  std::string Name;
  std::string Surname;
  std::string Username;
  std::string Password;
  std::string Email;
  std::string TelephoneNumber;

  // sanitize(Name) "." sanitize(Surname).
  std::string GenerateUsername() const;
  // Base64(SHA-1(password + salt) + salt): always 32 characters.
  std::string GenerateSaltedPassword(std::string_view password) const;

  static constexpr std::string_view EmbeddedName = "Credential";
};
BOOST_DESCRIBE_STRUCT(Credential, (), (Name, Surname, Username, Password, Email, TelephoneNumber))

// Whether `username` is `base` (a GenerateUsername) or `base` followed by a number from
// 2 on: one of the user names a teacher of that name can be given.
bool IsUsernameOf(std::string_view username, std::string_view base);

struct School : RecordBase {
  std::string Name;
  std::string Address;
  std::string Domain;
};
BOOST_DESCRIBE_STRUCT(School, (RecordBase), (Name, Address, Domain))

struct Teacher : RecordBase, Credential {
  std::optional<std::vector<Class>> Classes;
  std::optional<std::vector<Subject>> Subjects;
  std::optional<std::vector<Activity>> Activities;
  std::optional<std::vector<Department>> Departments;  // memory only
  std::optional<std::vector<Issue>> Issues;
  std::int64_t Hours = 0;      // weekly hours entered for the teacher
  std::int64_t CurrHours = 0;  // sum of the hours of its live activities
  std::uint64_t TheBossId = 0;

  // What the bookkeeping keeps, not the teacher's form.
  static constexpr std::array<std::string_view, 1> Bookkept{"CurrHours"};
  static constexpr std::array<db::Relation, 4> Relations{{
      db::ManyToMany("Classes", "teacher_classes"),
      db::ManyToMany("Subjects", "teacher_subjects"),
      db::HasMany("Activities", "teacher_id"),
      db::HasMany("Issues", "teacher_id"),
  }};

  // Storage hooks: fresh credentials on every write, type-7 issues gone with the teacher.
  // The user name is the first one of the teacher's name that no other live teacher
  // holds (giuseppe.russo, then giuseppe.russo2, ...); an update keeps the stored one, not
  // the record's, while it is still of that form and no other teacher's.
  // An update also locks the teacher's row and counts CurrHours afresh under that lock,
  // so that no write stores hours read before a concurrent change of its activities; a
  // teacher deleted meanwhile fails it with "record not found".
  base::Error BeforeCreate(DB& tx);
  base::Error BeforeUpdate(DB& tx);
  base::Error AfterDelete(DB& tx);
  // Recomputes CurrHours from the teacher's live activities and stores it.
  base::Error CalcHours(DB& tx);
  // Locks the rows of the teachers `ids` until the running transaction ends, one by one
  // in identifier order, the order every writer of hours and join rows takes them in.
  // Identifier 0 and teachers that are gone are passed over.
  static base::Error Lock(DB& tx, std::vector<std::uint64_t> ids);
  // The unsaved teacher an import record describes; Create stores it.
  static base::Result<Teacher> FromRecord(const datasource::ImportRecord& record);
  base::Error Create(DB& db, const datasource::ImportRecord& record) const;

  // Read-only questions page templates ask; each reads the database afresh.
  base::Result<std::vector<Subject>> GetSubjectsByClassID(std::uint64_t classID) const;
  base::Result<std::vector<Class>> IsCoordinator() const;
  base::Result<bool> IsCoordinatorInClass(std::string className) const;
  base::Result<bool> HasClass(std::string name) const;
  base::Result<bool> HasSubject(std::string name) const;
  base::Result<bool> HasSubjectInClass(std::string subjectName, std::string className) const;
  base::Result<std::vector<Class>> IsMinuter() const;
  // CurrHours against Hours, from the record itself.
  HoursBalance Balance() const;
  // The user name the teacher gets when stored now, through `db`; nothing is written.
  base::Result<std::string> FreeUsername(const DB& db) const;

 private:
  base::Error generateCredential(DB& tx);
  // Sets CurrHours to the sum of the hours of the teacher's live activities.
  base::Error countHours(DB& tx);
};
BOOST_DESCRIBE_STRUCT(Teacher, (RecordBase, Credential),
                      (Classes, Subjects, Activities, Departments, Issues, Hours, CurrHours,
                       TheBossId, GetSubjectsByClassID, IsCoordinator, IsCoordinatorInClass,
                       HasClass, HasSubject, HasSubjectInClass, IsMinuter, Balance))

struct Subject : RecordBase {
  std::string Name;
  std::uint64_t DepartmentId = 0;
  std::uint64_t TeacherID = 0;  // a plain stored number
  std::optional<std::vector<Teacher>> Teachers;

  static constexpr std::array<db::Relation, 1> Relations{{
      db::ManyToMany("Teachers", "teacher_subjects"),
  }};

  static base::Result<Subject> FromRecord(const datasource::ImportRecord& record);
  base::Error Create(DB& db, const datasource::ImportRecord& record) const;
};
BOOST_DESCRIBE_STRUCT(Subject, (RecordBase), (Name, DepartmentId, TeacherID, Teachers))

struct Class : RecordBase {
  std::string Name;
  std::uint64_t CoordinatorID = 0;
  std::uint64_t MinuterID = 0;
  base::Nested<Teacher> Coordinator;
  base::Nested<Teacher> Minuter;
  std::optional<std::vector<Teacher>> Teachers;
  std::optional<std::vector<Student>> Students;  // memory only

  static constexpr std::array<base::Alias, 2> FormAliases{{
      {"CoordinatorID", "coordinator_id"},
      {"MinuterID", "minuter_id"},
  }};
  static constexpr std::array<db::Relation, 3> Relations{{
      db::BelongsTo("Coordinator", "CoordinatorID"),
      db::BelongsTo("Minuter", "MinuterID"),
      db::ManyToMany("Teachers", "teacher_classes"),
  }};

  static base::Result<Class> FromRecord(const datasource::ImportRecord& record);
  base::Error Create(DB& db, const datasource::ImportRecord& record) const;
};
BOOST_DESCRIBE_STRUCT(Class, (RecordBase),
                      (Name, CoordinatorID, MinuterID, Coordinator, Minuter, Teachers, Students))

struct Activity : RecordBase {
  std::string Name;  // "<class> <subject> <hours>h", composed when stored
  base::Nested<orm::Class> Class;
  base::Nested<orm::Teacher> Teacher;
  base::Nested<orm::Subject> Subject;
  std::uint64_t ClassID = 0;
  std::uint64_t TeacherID = 0;  // 0: no teacher
  std::uint64_t SubjectID = 0;
  std::int64_t Hours = 0;

  static constexpr std::array<base::Alias, 3> FormAliases{{
      {"ClassID", "class_id"},
      {"TeacherID", "teacher_id"},
      {"SubjectID", "subject_id"},
  }};
  static constexpr std::array<db::Relation, 3> Relations{{
      db::BelongsTo("Class", "ClassID"),
      db::BelongsTo("Teacher", "TeacherID"),
      db::BelongsTo("Subject", "SubjectID"),
  }};

  // The name an activity is stored under: "<class> <subject> <hours>h" ("1B Storia 2h").
  static std::string ComposeName(std::string_view className, std::string_view subjectName,
                                 std::int64_t hours);

  // Storage hooks that keep the teacher's classes, subjects and hours in step. An update
  // or a delete first locks the activity's stored row and then the rows of the teachers
  // it touches, in identifier order; an insertion locks its one teacher when it counts
  // the hours (Teacher::BeforeUpdate). The writes that concern one teacher thus count
  // and join one after the other, each from what the others committed, and cannot
  // deadlock each other.
  base::Error BeforeUpdate(DB& tx);
  base::Error BeforeDelete(DB& tx);
  base::Error AfterCreate(DB& tx);
  base::Error AfterSave(DB& tx);
  base::Error AfterDelete(DB& tx);

 private:
  base::Error createUpdateActivity(DB& tx);
  base::Error updateRelatedTeacher(DB& tx, std::uint64_t teacherID);
  base::Error deleteRelatedTeacherAssociations(DB& tx, std::uint64_t teacherID,
                                               std::uint64_t classID, std::uint64_t subjectID);
  base::Error deleteActivity(DB& tx);
  // Locks this activity's stored row and reads it into `stored`.
  base::Error lockStored(DB& tx, Activity& stored) const;

  // The teacher, class and subject stored before the running update; never stored,
  // decoded or written.
  std::uint64_t prevTeacherID = 0;
  std::uint64_t prevClassID = 0;
  std::uint64_t prevSubjectID = 0;
};
BOOST_DESCRIBE_STRUCT(Activity, (RecordBase),
                      (Name, Class, Teacher, Subject, ClassID, TeacherID, SubjectID, Hours))

struct Department : RecordBase {
  std::string Name;
  std::optional<std::vector<Subject>> Subjects;
  std::optional<std::vector<Teacher>> Teachers;

  static constexpr std::array<db::Relation, 2> Relations{{
      db::HasMany("Subjects", "department_id"),
      db::ManyToMany("Teachers", "department_teachers"),
  }};

  base::Error Create(DB& db, const datasource::ImportRecord& record) const;
};
BOOST_DESCRIBE_STRUCT(Department, (RecordBase), (Name, Subjects, Teachers))

struct Student : RecordBase, Credential {
  std::optional<orm::Class> Class;  // memory only

  base::Error Create(DB& db, const datasource::ImportRecord& record) const;
};
BOOST_DESCRIBE_STRUCT(Student, (RecordBase, Credential), (Class))

struct Director : RecordBase, Credential {
  base::Error Create(DB& db, const datasource::ImportRecord& record) const;
};
BOOST_DESCRIBE_STRUCT(Director, (RecordBase, Credential), ())

struct Administrative : RecordBase, Credential {
  std::int64_t Role = 0;  // role code, see the import of administrative staff

  base::Error Create(DB& db, const datasource::ImportRecord& record) const;
};
BOOST_DESCRIBE_STRUCT(Administrative, (RecordBase, Credential), (Role))

struct TheBoss : RecordBase, Credential {
  std::optional<std::vector<Teacher>> Teachers;

  static constexpr std::array<db::Relation, 1> Relations{{
      db::HasMany("Teachers", "the_boss_id"),
  }};

  base::Error Create(DB& db, const datasource::ImportRecord& record) const;
};
BOOST_DESCRIBE_STRUCT(TheBoss, (RecordBase, Credential), (Teachers))

struct Issue : RecordBase {
  std::string Description;
  std::uint64_t Type = 0;  // 7: removed together with its teacher
  bool Reported = false;
  std::uint64_t TeacherID = 0;
  base::Nested<orm::Teacher> Teacher;

  static constexpr std::array<db::Relation, 1> Relations{{
      db::BelongsTo("Teacher", "TeacherID"),
  }};
};
BOOST_DESCRIBE_STRUCT(Issue, (RecordBase), (Description, Type, Reported, TeacherID, Teacher))

}  // namespace orm
