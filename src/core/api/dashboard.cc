// The home page: counts of the stored records, the recorded issues, and what needs the
// office's attention. Every read comes before the reload writes anything, so a read that
// fails leaves the data untouched.
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"
#include "core/api/same_origin.h"
#include "lib/log/log.h"

namespace api {
namespace {

// Worked out from the stored records on every visit, never stored itself.
struct Attention {
  std::vector<orm::Teacher> Unbalanced;  // activities over or under the weekly hours
  std::vector<orm::Teacher> Idle;        // weekly hours and no activity
  std::vector<orm::Activity> Broken;     // teacher, class or subject gone; members loaded
};
BOOST_DESCRIBE_STRUCT(Attention, (), (Unbalanced, Idle, Broken))

struct DashboardPage {
  std::int64_t NumOfTeachers = 0;
  std::int64_t NumOfSubjects = 0;
  std::int64_t NumOfClasses = 0;
  std::int64_t NumOfActivities = 0;
  std::vector<orm::Issue> Issues;
  Attention NeedsAttention;
};
BOOST_DESCRIBE_STRUCT(DashboardPage, (),
                      (NumOfTeachers, NumOfSubjects, NumOfClasses, NumOfActivities, Issues,
                       NeedsAttention))

// Teachers' hours are summed from the live activities here rather than taken from the
// stored current hours, so the panel is right even before a recomputation.
Attention needsAttention(PageBudget& budget) {
  std::vector<orm::Activity> activities;
  must(orm::currDB.Preload("Teacher").Preload("Class").Preload("Subject").Find(activities));
  std::vector<orm::Teacher> teachers;
  must(orm::currDB.Find(teachers));
  budget.Loaded(activities, teachers);

  Attention attention;
  std::unordered_map<std::uint64_t, std::int64_t> hours;
  for (const orm::Activity& a : activities) {
    hours[a.TeacherID] += a.Hours;
    if ((a.TeacherID != 0 && a.Teacher->ID == 0) || a.Class->ID == 0 || a.Subject->ID == 0)
      attention.Broken.push_back(a);
  }
  for (orm::Teacher& t : teachers) {
    auto busy = hours.find(t.ID);
    if (busy == hours.end()) {
      if (t.Hours > 0) attention.Idle.push_back(std::move(t));
      continue;
    }
    t.CurrHours = busy->second;
    const std::string state = t.Balance().State;
    if (state == "over" || state == "under") attention.Unbalanced.push_back(std::move(t));
  }
  const auto surname = [](const orm::Teacher& t) { return t.Surname; };
  sortByLower(attention.Unbalanced, surname);
  sortByLower(attention.Idle, surname);
  sortByLower(attention.Broken, [](const orm::Activity& a) { return a.Name; });
  return attention;
}

// The live records the reload works from, with each teacher's classes and subjects as
// its join rows stand, and the classes and subjects by id.
struct StoredRecords {
  std::vector<orm::Teacher> Teachers;
  std::vector<orm::Class> Classes;
  std::vector<orm::Activity> Activities;
  std::vector<orm::Subject> Subjects;
  std::unordered_map<std::uint64_t, std::vector<const orm::Activity*>> ActivitiesByTeacher;
  std::unordered_map<std::uint64_t, const orm::Class*> ClassByID;
  std::unordered_map<std::uint64_t, const orm::Subject*> SubjectByID;
};

StoredRecords readAll() {
  StoredRecords s;
  must(orm::currDB.Preload("Classes").Preload("Subjects").Find(s.Teachers));
  must(orm::currDB.Find(s.Classes));
  must(orm::currDB.Find(s.Activities));
  must(orm::currDB.Find(s.Subjects));
  for (const orm::Activity& a : s.Activities) s.ActivitiesByTeacher[a.TeacherID].push_back(&a);
  for (const orm::Class& c : s.Classes) s.ClassByID.emplace(c.ID, &c);
  for (const orm::Subject& subject : s.Subjects) s.SubjectByID.emplace(subject.ID, &subject);
  return s;
}

// The live records that the teacher's activities name through `key` and that `held`,
// its join rows as read, lacks; each once.
template <class T>
std::vector<T> missing(const orm::Teacher& t, const std::optional<std::vector<T>>& held,
                       const StoredRecords& s,
                       const std::unordered_map<std::uint64_t, const T*>& byID,
                       std::uint64_t orm::Activity::*key) {
  std::unordered_set<std::uint64_t> ids;
  if (auto it = s.ActivitiesByTeacher.find(t.ID); it != s.ActivitiesByTeacher.end())
    for (const orm::Activity* a : it->second) ids.insert(a->*key);
  if (held)
    for (const T& r : *held) ids.erase(r.ID);
  std::vector<T> records;
  for (std::uint64_t id : ids)
    if (auto it = byID.find(id); it != byID.end()) records.push_back(*it->second);
  return records;
}

template <class T>
void append(orm::Teacher& t, std::string_view field, std::vector<T>& records) {
  if (!records.empty()) must(orm::currDB.Model(t).Association(field).Append(records));
}

// Every teacher's hours recomputed, the join rows its live activities imply and that
// went missing (taken away by hand, or rows written outside the system) given back, and
// its issues cleared; says how many of each. No join row is removed.
std::string reloadIssues(R& r, StoredRecords& s) {
  logging::Progress("Reloading issues...");
  std::int64_t issues = must(orm::currDB.Count<orm::Issue>());
  for (orm::Teacher& t : s.Teachers) {
    // The held lists leave the record first: storing its hours would save every record
    // in them again.
    auto classes =
        missing(t, std::exchange(t.Classes, std::nullopt), s, s.ClassByID, &orm::Activity::ClassID);
    auto subjects = missing(t, std::exchange(t.Subjects, std::nullopt), s, s.SubjectByID,
                            &orm::Activity::SubjectID);
    must(t.CalcHours(orm::currDB));
    append(t, "Classes", classes);
    append(t, "Subjects", subjects);
    orm::Issue anyIssue;
    (void)orm::currDB.Where("teacher_id = ?", t.ID).Delete(anyIssue);
  }
  // Issues whose deletion failed are still there, so they are not counted as cleared.
  std::int64_t left = must(orm::currDB.Count<orm::Issue>());
  return tr(r, "Recomputed the hours of {1} teachers.",
            {static_cast<std::int64_t>(s.Teachers.size())}) +
         " " + tr(r, "Cleared {1} issues.", {issues - left});
}

bool reloadRequested(const R& r) { return r.Query().Get("reload_issues") == "true"; }

}  // namespace

bool dashboardChangesState(const R& r) { return unsafeMethod(r) || reloadRequested(r); }

void dashboardHandler(W& w, R& r) {
  DashboardPage page;
  must(orm::currDB.Preload("Teacher").Find(page.Issues));
  if (reloadRequested(r)) {
    PageBudget budget(r);
    StoredRecords s = readAll();
    budget.Loaded(s.Teachers, s.Classes, s.Activities, s.Subjects);
    notify(w, r, reloadIssues(r, s));
    return http::Redirect(w, r, "/", 303);
  }
  countRecords(page);
  PageBudget budget(r);
  page.NeedsAttention = needsAttention(budget);
  render(w, r, "dashboard", page);
}

}  // namespace api
