// The home page: counts of the stored records and the recorded issues.
#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"
#include "core/api/same_origin.h"
#include "lib/log/log.h"

namespace api {
namespace {

struct DashboardPage {
  std::int64_t NumOfTeachers = 0;
  std::int64_t NumOfSubjects = 0;
  std::int64_t NumOfClasses = 0;
  std::int64_t NumOfActivities = 0;
  std::vector<orm::Issue> Issues;
};
BOOST_DESCRIBE_STRUCT(DashboardPage, (),
                      (NumOfTeachers, NumOfSubjects, NumOfClasses, NumOfActivities, Issues))

// Every teacher's hours recomputed from its activities, and its issues cleared; says
// how many of each.
std::string reloadIssues(R& r) {
  logging::Progress("Reloading issues...");
  std::int64_t issues = must(orm::currDB.Count<orm::Issue>());
  std::vector<orm::Teacher> teachers;
  must(orm::currDB.Find(teachers));
  for (orm::Teacher& t : teachers) {
    must(t.CalcHours(orm::currDB));
    orm::Issue anyIssue;
    (void)orm::currDB.Where("teacher_id = ?", t.ID).Delete(anyIssue);
  }
  // An issue whose deletion failed is still counted: the count says what was there.
  std::int64_t left = must(orm::currDB.Count<orm::Issue>());
  return tr(r, "Recomputed the hours of {1} teachers.",
            {static_cast<std::int64_t>(teachers.size())}) +
         " " + tr(r, "Cleared {1} issues.", {issues - left});
}

bool reloadRequested(const R& r) { return r.Query().Get("reload_issues") == "true"; }

}  // namespace

bool dashboardChangesState(const R& r) { return unsafeMethod(r) || reloadRequested(r); }

void dashboardHandler(W& w, R& r) {
  if (reloadRequested(r)) {
    notify(w, r, reloadIssues(r));
    return http::Redirect(w, r, "/", 303);
  }
  DashboardPage page;
  must(orm::currDB.Preload("Teacher").Find(page.Issues));
  countRecords(page);
  render(w, r, "dashboard", page);
}

}  // namespace api
