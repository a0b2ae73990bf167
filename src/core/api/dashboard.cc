// The home page: counts of the stored records and the recorded issues. Every read comes
// before the reload writes anything, so a read that fails leaves the data untouched.
#include <unordered_set>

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

// The live records the reload works from.
struct StoredRecords {
  std::vector<orm::Teacher> Teachers;
  std::vector<orm::Class> Classes;
  std::vector<orm::Activity> Activities;
  std::vector<orm::Subject> Subjects;
};

StoredRecords readAll() {
  StoredRecords s;
  must(orm::currDB.Find(s.Teachers));
  must(orm::currDB.Find(s.Classes));
  must(orm::currDB.Find(s.Activities));
  must(orm::currDB.Find(s.Subjects));
  return s;
}

// The live records among `all` that the teacher's activities name through `key`, each once.
template <class T>
std::vector<T> namedByActivities(const orm::Teacher& t,
                                 const std::vector<orm::Activity>& activities,
                                 const std::vector<T>& all, std::uint64_t orm::Activity::*key) {
  std::unordered_set<std::uint64_t> ids;
  for (const orm::Activity& a : activities)
    if (a.TeacherID == t.ID) ids.insert(a.*key);
  std::vector<T> named;
  for (const T& r : all)
    if (ids.contains(r.ID)) named.push_back(r);
  return named;
}

// Gives the teacher back the classes and subjects its live activities tie it to where
// the join row went missing (removed by hand, or rows written outside the system);
// appending an existing pair adds nothing, and no row is removed.
void restoreRelations(orm::Teacher& t, const StoredRecords& s) {
  auto classes = namedByActivities(t, s.Activities, s.Classes, &orm::Activity::ClassID);
  must(orm::currDB.Model(t).Association("Classes").Append(classes));
  auto subjects = namedByActivities(t, s.Activities, s.Subjects, &orm::Activity::SubjectID);
  must(orm::currDB.Model(t).Association("Subjects").Append(subjects));
}

// Every teacher's hours recomputed and its join rows restored, and its issues cleared;
// says how many of each.
std::string reloadIssues(R& r, StoredRecords& s) {
  logging::Progress("Reloading issues...");
  std::int64_t issues = must(orm::currDB.Count<orm::Issue>());
  for (orm::Teacher& t : s.Teachers) {
    must(t.CalcHours(orm::currDB));
    restoreRelations(t, s);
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
    StoredRecords s = readAll();
    notify(w, r, reloadIssues(r, s));
    return http::Redirect(w, r, "/", 303);
  }
  countRecords(page);
  render(w, r, "dashboard", page);
}

}  // namespace api
