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
  render(w, "dashboard", page);
}

}  // namespace api
