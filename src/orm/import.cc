// Creating the school's records from import records. Only a missing or malformed key is
// an error: whether the database accepts the new row is not looked at, so that one
// refused row does not stop the rows after it.
#include "orm/import.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <string>
#include <string_view>

#include "lib/text/text.h"

namespace orm {
namespace {

using datasource::ImportRecord;

// The text under a key the kind cannot do without; `action` names the operation in the
// error ("creating class").
base::Result<const std::string*> required(const ImportRecord& record, std::string_view key,
                                          std::string_view action) {
  const datasource::Value* value = record.Find(key);
  if (!value) return base::Error(fmt::format("Error in {}: field {} is empty", action, key));
  if (!value->Text()) {
    return base::Error(fmt::format("Error in {}: field {} is not text", action, key));
  }
  return value->Text();
}

// Name and Surname from the record.
base::Error fillNames(Credential& person, const ImportRecord& record, std::string_view action) {
  base::Result<const std::string*> name = required(record, "name", action);
  if (!name) return name.error();
  base::Result<const std::string*> surname = required(record, "surname", action);
  if (!surname) return surname.error();
  person.Name = **name;
  person.Surname = **surname;
  return {};
}

// Names from the record, then a generated user name and a salted password made from it.
base::Error fillPerson(Credential& person, const ImportRecord& record, std::string_view action) {
  if (base::Error err = fillNames(person, record, action)) return err;
  person.Username = person.GenerateUsername();
  person.Password = person.GenerateSaltedPassword(person.Username);
  return {};
}

// Whether the record's row is stored is deliberately not examined (see the top).
template <class T>
void store(const DB& db, T& record) {
  static_cast<void>(db.Create(record));
}

template <class Kind>
base::Error buildAndStore(const DB& db, const ImportRecord& record) {
  base::Result<Kind> entity = Kind::FromRecord(record);
  if (!entity) return entity.error();
  store(db, *entity);
  return {};
}

constexpr std::array<std::string_view, 6> kRoles{
    "personal_administrator", "teaching_administrator", "dsga",
    "school_caretaker",       "technical_assistant",    "librarian",
};
constexpr std::int64_t kOtherRole = 6;

std::int64_t roleOf(const ImportRecord& record) {
  const std::string* role = record.Text("role");
  if (!role) return kOtherRole;
  auto it = std::find(kRoles.begin(), kRoles.end(), *role);
  return it == kRoles.end() ? kOtherRole : it - kRoles.begin();
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
  }
  return c >= 0x2000 && c <= 0x200A;
}

// `s` without the Unicode white space at either end.
std::string_view trimSpace(std::string_view s) {
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t at = pos;
    if (isSpace(text::NextRune(s, pos))) continue;
    if (begin == s.size()) begin = at;
    end = pos;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

// The ids of the live records of one kind under each of their names.
using Index = std::map<std::string, std::vector<std::uint64_t>, std::less<>>;

template <class T, class Key>
base::Result<Index> indexBy(const DB& db, Key key) {
  std::vector<T> records;
  if (base::Error err = db.Find(records)) return err;
  Index index;
  for (const T& r : records) index[std::string(key(r))].push_back(r.ID);
  return index;
}

// The one id `name` stands for in `index`, or the problem (none, or several) noted.
std::uint64_t resolve(const Index& index, const std::string& name, ActivityProblem::Kind none,
                      ActivityProblem::Kind shared, std::vector<ActivityProblem>& problems) {
  auto it = index.find(name);
  if (it == index.end()) {
    problems.push_back({none, name});
    return 0;
  }
  if (it->second.size() > 1) {
    problems.push_back({shared, name, it->second.size()});
    return 0;
  }
  return it->second.front();
}

// A whole number in decimal with an optional minus sign, and nothing else.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

base::Result<std::vector<PlannedActivity>> PlanActivities(const DB& db,
                                                          const datasource::Importer& importer) {
  // Three reads, whatever the number of rows.
  base::Result<Index> classes = indexBy<Class>(db, [](const Class& c) { return c.Name; });
  if (!classes) return classes.error();
  base::Result<Index> teachers = indexBy<Teacher>(db, [](const Teacher& t) { return t.Username; });
  if (!teachers) return teachers.error();
  base::Result<Index> subjects = indexBy<Subject>(db, [](const Subject& s) { return s.Name; });
  if (!subjects) return subjects.error();

  std::vector<PlannedActivity> plan;
  plan.reserve(importer.Records().size());
  for (const ImportRecord& record : importer.Records()) {
    constexpr std::string_view action = "creating activity";
    base::Result<const std::string*> className = required(record, "class", action);
    if (!className) return className.error();
    base::Result<const std::string*> username = required(record, "teacher", action);
    if (!username) return username.error();
    base::Result<const std::string*> subjectName = required(record, "subject", action);
    if (!subjectName) return subjectName.error();
    base::Result<const std::string*> hours = required(record, "hours", action);
    if (!hours) return hours.error();

    PlannedActivity& row = plan.emplace_back();
    Activity& a = row.Activity;
    a.ClassID = resolve(*classes, **className, ActivityProblem::NoClass,
                        ActivityProblem::SharedClass, row.Problems);
    // An empty teacher cell is an activity without teacher, as the activity form allows.
    if (!(*username)->empty()) {
      a.TeacherID = resolve(*teachers, **username, ActivityProblem::NoTeacher,
                            ActivityProblem::SharedTeacher, row.Problems);
    }
    a.SubjectID = resolve(*subjects, **subjectName, ActivityProblem::NoSubject,
                          ActivityProblem::SharedSubject, row.Problems);
    if (std::optional<std::int64_t> n = wholeNumber(**hours)) {
      a.Hours = *n;
    } else {
      row.Problems.push_back({ActivityProblem::HoursNotWhole, **hours});
    }
    if (row.Problems.empty()) a.Name = Activity::ComposeName(**className, **subjectName, a.Hours);
  }
  return plan;
}

base::Error StoreActivities(const DB& db, std::vector<Activity>& activities) {
  std::vector<std::uint64_t> teachers;
  for (const Activity& a : activities) teachers.push_back(a.TeacherID);
  return db.Transaction([&](DB& tx) -> base::Error {
    // All of them at once, in order, before the first row's bookkeeping takes any one:
    // two imports at once then cannot deadlock each other.
    if (base::Error err = Teacher::Lock(tx, teachers)) return err;
    for (Activity& a : activities)
      if (base::Error err = tx.Create(a)) return err;
    return {};
  });
}

base::Result<Class> Class::FromRecord(const ImportRecord& record) {
  base::Result<const std::string*> name = required(record, "name", "creating class");
  if (!name) return name.error();
  orm::Class c;
  c.Name = **name;
  return c;
}

base::Error Class::Create(DB& db, const ImportRecord& record) const {
  return buildAndStore<Class>(db, record);
}

base::Result<Subject> Subject::FromRecord(const ImportRecord& record) {
  base::Result<const std::string*> name = required(record, "name", "updating subject");
  if (!name) return name.error();
  orm::Subject s;
  s.Name = **name;
  return s;
}

base::Error Subject::Create(DB& db, const ImportRecord& record) const {
  return buildAndStore<Subject>(db, record);
}

// The teacher's creation hook gives it its credentials when it is stored; a "username"
// in the record is not read.
base::Result<Teacher> Teacher::FromRecord(const ImportRecord& record) {
  orm::Teacher t;
  if (base::Error err = fillNames(t, record, "creating teacher")) return err;
  return t;
}

base::Error Teacher::Create(DB& db, const ImportRecord& record) const {
  return buildAndStore<Teacher>(db, record);
}

base::Error Director::Create(DB& db, const ImportRecord& record) const {
  orm::Director d;
  if (base::Error err = fillPerson(d, record, "creating director")) return err;
  store(db.OmitAssociations(), d);
  return {};
}

base::Error Student::Create(DB& db, const ImportRecord& record) const {
  orm::Student s;
  if (base::Error err = fillPerson(s, record, "creating student")) return err;
  store(db.OmitAssociations(), s);
  return {};
}

base::Error Administrative::Create(DB& db, const ImportRecord& record) const {
  orm::Administrative a;
  if (base::Error err = fillPerson(a, record, "creating administrative")) return err;
  a.Role = roleOf(record);
  store(db, a);
  return {};
}

// A record with the role "boss" makes a new head person; any other record attaches the
// teacher it names by user name to the first head person stored. The loads and the
// append are not examined: with no head person stored, the append is refused and
// nothing changes.
base::Error TheBoss::Create(DB& db, const ImportRecord& record) const {
  if (const std::string* role = record.Text("role"); role && *role == "boss") {
    orm::TheBoss boss;
    if (base::Error err = fillPerson(boss, record, "creating boss")) return err;
    store(db, boss);
    return {};
  }
  orm::TheBoss boss;
  static_cast<void>(db.First(boss));
  orm::Teacher teacher;
  if (const std::string* username = record.Text("username")) {
    static_cast<void>(db.Where("username = ?", *username).First(teacher));
  }
  static_cast<void>(db.Model(boss).Association("Teachers").Append(teacher));
  return {};
}

// Stores the department first, then gives it the subjects the record lists by name and
// every teacher who teaches one of them. Only the record's shape is checked; the loads
// and appends are not examined.
base::Error Department::Create(DB& db, const ImportRecord& record) const {
  constexpr std::string_view action = "creating department";
  base::Result<const std::string*> name = required(record, "name", action);
  if (!name) return name.error();
  orm::Department department;
  department.Name = **name;
  store(db.OmitAssociations(), department);

  const datasource::Value* value = record.Find("subjects");
  if (!value) return base::Error(fmt::format("Error in {}: field subjects is empty", action));
  const datasource::List* names = value->AsList();
  if (!names || !std::all_of(names->begin(), names->end(),
                             [](const datasource::Value& v) { return v.Text() != nullptr; })) {
    return base::Error(fmt::format("Error in {}: field subjects is not a list of texts", action));
  }

  for (const datasource::Value& subjectName : *names) {
    // With several subjects of that name, the last one read is used.
    orm::Subject subject;
    static_cast<void>(
        db.Where("name = ?", std::string(trimSpace(*subjectName.Text()))).Find(subject));
    static_cast<void>(db.Model(department).Association("Subjects").Append(subject));
  }

  std::vector<orm::Teacher> teachers;
  static_cast<void>(db.Find(teachers));
  for (orm::Teacher& teacher : teachers) {
    std::vector<orm::Subject> taught;
    static_cast<void>(db.Model(teacher).Related(taught, "Subjects"));
    if (!department.Subjects) continue;
    for (const orm::Subject& own : taught) {
      for (const orm::Subject& listed : *department.Subjects) {
        if (own.Name != listed.Name) continue;
        static_cast<void>(db.Model(department).Association("Teachers").Append(teacher));
      }
    }
  }
  return {};
}

}  // namespace orm
