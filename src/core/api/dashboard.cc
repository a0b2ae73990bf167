// The home page: counts of the stored records, the recorded issues, and what needs the
// office's attention.
#include <map>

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
Attention needsAttention() {
  std::vector<orm::Activity> activities;
  must(orm::currDB.Preload("Teacher").Preload("Class").Preload("Subject").Find(activities));
  std::vector<orm::Teacher> teachers;
  must(orm::currDB.Find(teachers));

  Attention attention;
  std::map<std::uint64_t, std::int64_t> hours;
  for (const orm::Activity& a : activities) {
    hours[a.TeacherID] += a.Hours;
    if ((a.TeacherID != 0 && a.Teacher.ID == 0) || a.Class.ID == 0 || a.Subject.ID == 0)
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

// Every teacher's hours recomputed from its activities, and its issues cleared.
void reloadIssues() {
  logging::Progress("Reloading issues...");
  std::vector<orm::Teacher> teachers;
  must(orm::currDB.Find(teachers));
  for (orm::Teacher& t : teachers) {
    must(t.CalcHours(orm::currDB));
    orm::Issue anyIssue;
    (void)orm::currDB.Where("teacher_id = ?", t.ID).Delete(anyIssue);
  }
}

bool reloadRequested(const R& r) { return r.Query().Get("reload_issues") == "true"; }

}  // namespace

bool dashboardChangesState(const R& r) { return unsafeMethod(r) || reloadRequested(r); }

void dashboardHandler(W& w, R& r) {
  if (reloadRequested(r)) {
    reloadIssues();
    return http::Redirect(w, r, "/", 303);
  }
  DashboardPage page;
  must(orm::currDB.Preload("Teacher").Find(page.Issues));
  countRecords(page);
  page.NeedsAttention = needsAttention();
  render(w, "dashboard", page);
}

}  // namespace api
