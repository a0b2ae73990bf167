/*
 * Derives a teacher's user name, email and teaching hours, and answers questions about the
 * teacher's classes and subjects. The create and update hooks share generateCredential, which
 * searches for a free user name only when the current one no longer fits the name. An update locks
 * the teacher's row before it recounts the hours from the activities, so CalcHours only has to
 * start an update of that column. Hooks work on the transaction's handle, while the predicates
 * near the end read through currDB.
 */
#include <algorithm>

#include <fmt/format.h>

#include "core/config/config.h"
#include "lib/db/query.h"
#include "orm/orm.h"

namespace orm {
namespace {

// Issues of this type are about the teacher itself and go with it.
constexpr std::uint64_t kTeacherIssueType = 7;

template <class T>
base::Result<bool> anyNamed(base::Result<std::vector<T>> records, std::string_view name) {
  if (!records) return records.error();
  for (const T& r : *records)
    if (r.Name == name) return true;
  return false;
}

}  // namespace

namespace {

// `text` as a LIKE pattern that matches it literally.
std::string likeEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Accepts the forms FreeUsername gives out: the base alone, or the base and a number from 2 up.
// For base "abc", the names "abc", "abc2" and "abc10" pass; "abc1", "abc02" and "abcd" do not.
bool IsUsernameOf(std::string_view username, std::string_view base) {
  if (!username.starts_with(base)) return false;
  std::string_view suffix = username.substr(base.size());
  if (suffix.empty()) return true;
  return suffix.front() != '0' && suffix != "1" &&
         std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; });
}

base::Result<std::string> Teacher::FreeUsername(const DB& db) const {
  const std::string base = GenerateUsername();
  std::vector<Teacher> holders;
  // The pattern also fetches longer names that merely start with the base. They block nothing,
  // because taken compares whole names.
  if (base::Error err =
          db.Where("username LIKE ?", likeEscaped(base) + "%").Where("id <> ?", ID).Find(holders))
    return err;
  auto taken = [&](std::string_view name) {
    return std::any_of(holders.begin(), holders.end(),
                       [&](const Teacher& t) { return t.Username == name; });
  };
  // A fitting name is kept even when a lower one has become free: "abc3" stays "abc3" after "abc"
  // is given up.
  if (IsUsernameOf(Username, base) && !taken(Username)) return Username;
  if (!taken(base)) return base;
  for (std::size_t n = 2;; ++n) {
    std::string candidate = base + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

base::Error Teacher::generateCredential(DB& tx) {
  // A stored teacher whose name did not change keeps its user name without a read: the
  // hours bookkeeping rewrites teachers often.
  if (ID == 0 || !IsUsernameOf(Username, GenerateUsername())) {
    base::Result<std::string> username = FreeUsername(tx);
    if (!username) return username.error();
    Username = std::move(*username);
  }
  Password = GenerateSaltedPassword(Username);
  Email = fmt::format("{}@{}", Username, config::Domain);
  return {};
}

base::Error Teacher::BeforeCreate(DB& tx) { return generateCredential(tx); }

// Fails when no live row has this ID, so the hours are never counted for a teacher that is gone.
base::Error Teacher::BeforeUpdate(DB& tx) {
  Teacher locked;
  if (base::Error err = tx.ForUpdate().First(locked, ID)) return err;
  // The stored user name stays while the name still gives it: a posted one is not taken.
  Username = std::move(locked.Username);
  if (base::Error err = generateCredential(tx)) return err;
  return countHours(tx);
}

base::Error Teacher::AfterDelete(DB& tx) {
  std::vector<Issue> issues;
  if (base::Error err = tx.Model(*this).Where("type = ?", kTeacherIssueType).Related(issues))
    return err;
  // In chunks, so that any number of issues fits the placeholders of one statement.
  for (std::size_t at = 0; at < issues.size(); at += db::kListChunk) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = at; i < std::min(issues.size(), at + db::kListChunk); ++i)
      ids.push_back(issues[i].ID);
    // `any` keeps ID 0, which makes Delete go by the id list. With no issues the loop body never
    // runs, so the list always holds at least one id.
    Issue any;
    if (base::Error err = tx.Where("id IN ?", ids).Delete(any)) return err;
  }
  return {};
}

// The update hook counts the hours under the teacher's row lock, and the column takes
// what it counted.
base::Error Teacher::CalcHours(DB& tx) { return tx.UpdateColumn(*this, "curr_hours", CurrHours); }

// Replaces CurrHours with a fresh sum instead of adjusting it, so running it twice is harmless; no
// activities gives 0.
base::Error Teacher::countHours(DB& tx) {
  std::vector<Activity> activities;
  if (base::Error err = tx.Model(*this).Related(activities)) return err;
  std::int64_t sum = 0;
  for (const Activity& a : activities) sum += a.Hours;
  CurrHours = sum;
  return {};
}

// Ascending order makes transactions with overlapping lists take these locks in the same sequence,
// so they wait instead of deadlocking here. The list {5, 0, 3, 5} locks 3, then 5; ids without a
// live row are passed over.
base::Error Teacher::Lock(DB& tx, std::vector<std::uint64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (std::uint64_t id : ids) {
    if (id == 0) continue;
    Teacher locked;
    base::Error err = tx.ForUpdate().First(locked, id);
    if (err && !IsRecordNotFound(err)) return err;
  }
  return {};
}

// The difference is never negative: Hours 18 with CurrHours 20 gives {"over", 2}, with CurrHours
// 15 {"under", 3}.
HoursBalance Teacher::Balance() const {
  if (Hours <= 0) return {"unset", 0};
  if (CurrHours > Hours) return {"over", CurrHours - Hours};
  if (CurrHours < Hours) return {"under", Hours - CurrHours};
  return {"exact", 0};
}

// The predicates read afresh on every call and work on a copy, so that the caller's
// record never changes.

base::Result<std::vector<Subject>> Teacher::GetSubjectsByClassID(std::uint64_t classID) const {
  Teacher self = *this;
  std::vector<Activity> activities;
  // Preload fills the Subject pointer that the loop below dereferences. A subject appears once per
  // matching activity, so it can repeat.
  if (base::Error err = currDB.Model(self).Preload("Subject").Related(activities)) return err;
  std::vector<Subject> subjects;
  for (Activity& a : activities)
    if (a.ClassID == classID) subjects.push_back(*a.Subject);
  return subjects;
}

namespace {

// Conditions already on `db` narrow the classes read, which is how IsCoordinatorInClass selects by
// name.
base::Result<std::vector<Class>> classesOf(const Teacher& t, const DB& db) {
  Teacher self = t;
  std::vector<Class> classes;
  if (base::Error err = db.Model(self).Related(classes, "Classes")) return err;
  return classes;
}

base::Result<std::vector<Class>> filtered(base::Result<std::vector<Class>> classes,
                                          std::uint64_t Class::*role, std::uint64_t id) {
  if (!classes) return classes;
  std::erase_if(*classes, [&](const Class& c) { return c.*role != id; });
  return classes;
}

}  // namespace

base::Result<std::vector<Class>> Teacher::IsCoordinator() const {
  return filtered(classesOf(*this, currDB), &Class::CoordinatorID, ID);
}

base::Result<std::vector<Class>> Teacher::IsMinuter() const {
  return filtered(classesOf(*this, currDB), &Class::MinuterID, ID);
}

base::Result<bool> Teacher::IsCoordinatorInClass(std::string className) const {
  auto classes =
      filtered(classesOf(*this, currDB.Where("name = ?", className)), &Class::CoordinatorID, ID);
  if (!classes) return classes.error();
  return !classes->empty();
}

base::Result<bool> Teacher::HasClass(std::string name) const {
  return anyNamed(classesOf(*this, currDB), name);
}

base::Result<bool> Teacher::HasSubject(std::string name) const {
  Teacher self = *this;
  std::vector<Subject> subjects;
  if (base::Error err = currDB.Model(self).Related(subjects, "Subjects")) return err;
  // Subject is spelled out because T cannot be deduced from a plain vector that still has to
  // convert to a Result.
  return anyNamed<Subject>(std::move(subjects), name);
}

base::Result<bool> Teacher::HasSubjectInClass(std::string subjectName,
                                              std::string className) const {
  std::vector<Class> classes;
  if (base::Error err = currDB.Where("name = ?", className).Find(classes)) return err;
  if (classes.empty()) return false;
  return anyNamed(GetSubjectsByClassID(classes.front().ID), subjectName);
}

}  // namespace orm
