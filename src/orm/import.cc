// Creating the school's records from import records. Only a missing or malformed key is
// an error: whether the database accepts the new row is not looked at, so that one
// refused row does not stop the rows after it.
#include "orm/import.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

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
std::uint64_t resolve(const Index& index, const std::string& name, RowProblem::Kind none,
                      RowProblem::Kind shared, std::vector<RowProblem>& problems) {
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

// The weekly hours a cell gives, or 0 with the problem noted.
std::int64_t weeklyHours(const std::string& text, std::vector<RowProblem>& problems) {
  std::optional<std::int64_t> n = wholeNumber(text);
  // Digits past what a number holds are still a whole number, only far too large.
  const bool digits = !text.empty() && std::all_of(text.begin() + (text[0] == '-'), text.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  if (!n && !(digits && text != "-")) {
    problems.push_back({RowProblem::HoursNotWhole, text});
    return 0;
  }
  if (!n || *n < 0 || *n > kMaxWeeklyHours) {
    problems.push_back({RowProblem::HoursOutOfRange, text});
    return 0;
  }
  return *n;
}

// The live activities under their class, teacher and subject.
using ActivityKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

base::Result<std::map<ActivityKey, std::vector<std::uint64_t>>> activitiesByKey(const DB& db) {
  std::vector<Activity> activities;
  if (base::Error err = db.Find(activities)) return err;
  std::map<ActivityKey, std::vector<std::uint64_t>> index;
  for (const Activity& a : activities) index[{a.ClassID, a.TeacherID, a.SubjectID}].push_back(a.ID);
  return index;
}

}  // namespace

base::Result<std::vector<PlannedActivity>> PlanActivities(const DB& db,
                                                          const datasource::Importer& importer) {
  // Four reads, whatever the number of rows.
  base::Result<Index> classes = indexBy<Class>(db, [](const Class& c) { return c.Name; });
  if (!classes) return classes.error();
  base::Result<Index> teachers = indexBy<Teacher>(db, [](const Teacher& t) { return t.Username; });
  if (!teachers) return teachers.error();
  base::Result<Index> subjects = indexBy<Subject>(db, [](const Subject& s) { return s.Name; });
  if (!subjects) return subjects.error();
  auto present = activitiesByKey(db);
  if (!present) return present.error();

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
    Activity& a = row.Record;
    a.ClassID =
        resolve(*classes, **className, RowProblem::NoClass, RowProblem::SharedClass, row.Problems);
    // An empty teacher cell is an activity without teacher, as the activity form allows.
    if (!(*username)->empty()) {
      a.TeacherID = resolve(*teachers, **username, RowProblem::NoTeacher, RowProblem::SharedTeacher,
                            row.Problems);
    }
    a.SubjectID = resolve(*subjects, **subjectName, RowProblem::NoSubject,
                          RowProblem::SharedSubject, row.Problems);
    a.Hours = weeklyHours(**hours, row.Problems);
    if (row.Problems.empty()) {
      a.Name = Activity::ComposeName(**className, **subjectName, a.Hours);
      auto it = present->find({a.ClassID, a.TeacherID, a.SubjectID});
      if (it != present->end()) {
        row.State = it->second.size() == 1 ? Presence::Present : Presence::Conflict;
        if (it->second.size() == 1) row.Match = it->second.front();
      }
    }
  }
  return plan;
}

base::Result<std::vector<Planned<Teacher>>> PlanTeachers(const DB& db,
                                                         const datasource::Importer& importer) {
  std::vector<Teacher> stored;
  if (base::Error err = db.Find(stored)) return err;
  std::map<std::string, const Teacher*, std::less<>> byUsername;
  std::map<std::pair<std::string, std::string>, std::vector<const Teacher*>> byName;
  for (const Teacher& t : stored) {
    byUsername.emplace(t.Username, &t);
    byName[{t.Name, t.Surname}].push_back(&t);
  }
  // The user names taken so far: the stored ones and those of the file's new rows.
  std::set<std::string, std::less<>> taken;
  for (const Teacher& t : stored) taken.insert(t.Username);

  std::vector<Planned<Teacher>> plan;
  plan.reserve(importer.Records().size());
  for (const ImportRecord& record : importer.Records()) {
    base::Result<Teacher> built = Teacher::FromRecord(record);
    if (!built) return built.error();
    Planned<Teacher>& row = plan.emplace_back();
    row.Record = std::move(*built);
    Teacher& t = row.Record;
    if (const std::string* hours = record.Text("hours"); hours && !hours->empty())
      t.Hours = weeklyHours(*hours, row.Problems);
    if (const std::string* phone = record.Text("telephone")) t.TelephoneNumber = *phone;

    const std::string* username = record.Text("username");
    const Teacher* byUser = nullptr;
    if (username && !username->empty()) {
      auto it = byUsername.find(*username);
      if (it != byUsername.end()) byUser = it->second;
    }
    auto named = byName.find({t.Name, t.Surname});
    const std::size_t sameName = named == byName.end() ? 0 : named->second.size();
    if (byUser) {
      const bool samePerson = byUser->Name == t.Name && byUser->Surname == t.Surname;
      row.State = samePerson ? Presence::Present : Presence::Conflict;
      row.Match = byUser->ID;
    } else if (sameName == 1 && !(username && !username->empty())) {
      row.State = Presence::Present;
      row.Match = named->second.front()->ID;
    } else if (sameName > 0) {
      // Several teachers of that name, or one under another user name than the file's.
      row.State = Presence::Conflict;
    }

    // The user name of the stored teacher a row matches, or the one a new row gets: the
    // file's when it is one the name gives and still free, else the first free one.
    const std::string base = t.GenerateUsername();
    if (row.Match != 0) {
      t.Username = byUser ? byUser->Username : named->second.front()->Username;
    } else if (username && IsUsernameOf(*username, base) && !taken.contains(*username)) {
      t.Username = *username;
    } else {
      t.Username = base;
      for (std::size_t n = 2; taken.contains(t.Username); ++n)
        t.Username = base + std::to_string(n);
    }
    if (row.State == Presence::New) taken.insert(t.Username);
  }
  return plan;
}

template <class Kind>
base::Result<std::vector<Planned<Kind>>> PlanNamed(const DB& db,
                                                   const datasource::Importer& importer) {
  base::Result<Index> stored = indexBy<Kind>(db, [](const Kind& k) { return k.Name; });
  if (!stored) return stored.error();
  std::vector<Planned<Kind>> plan;
  plan.reserve(importer.Records().size());
  for (const ImportRecord& record : importer.Records()) {
    base::Result<Kind> built = Kind::FromRecord(record);
    if (!built) return built.error();
    Planned<Kind>& row = plan.emplace_back();
    row.Record = std::move(*built);
    auto it = stored->find(row.Record.Name);
    if (it == stored->end()) continue;
    row.State = it->second.size() == 1 ? Presence::Present : Presence::Conflict;
    if (it->second.size() == 1) row.Match = it->second.front();
  }
  return plan;
}

template base::Result<std::vector<Planned<Class>>> PlanNamed<Class>(const DB&,
                                                                    const datasource::Importer&);
template base::Result<std::vector<Planned<Subject>>> PlanNamed<Subject>(
    const DB&, const datasource::Importer&);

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
