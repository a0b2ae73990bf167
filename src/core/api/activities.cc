// The activity pages: list, add, change, delete. An activity's name is composed from its
// class, subject and hours each time it is stored; its storage hooks keep the teacher's
// classes, subjects and hours in step.
#include <map>
#include <optional>

#include <fmt/format.h>
#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"

namespace api {
namespace {

// Record id -> "selected", for the option a select list starts on.
using Selection = std::map<std::uint64_t, std::string>;

struct ActivitiesPage {
  std::vector<orm::Activity> Activities;
};
BOOST_DESCRIBE_STRUCT(ActivitiesPage, (), (Activities))

struct ActivityAddPage {
  bool Update = false;
  std::vector<orm::Teacher> AllTeachers;
  std::vector<orm::Class> AllClasses;
  std::vector<orm::Subject> AllSubjects;
  tmpl::URL SubmitUrl;
};
BOOST_DESCRIBE_STRUCT(ActivityAddPage, (),
                      (Update, AllTeachers, AllClasses, AllSubjects, SubmitUrl))

struct ActivityUpdatePage : FormPage {
  orm::Activity Activity;
  std::vector<orm::Teacher> AllTeachers;
  std::vector<orm::Subject> AllSubjects;
  std::vector<orm::Class> AllClasses;
  std::optional<Selection> SelectedTeacher;  // absent for an activity without teacher
  Selection SelectedSubject;
  Selection SelectedClass;
};
BOOST_DESCRIBE_STRUCT(ActivityUpdatePage, (FormPage),
                      (Activity, AllTeachers, AllSubjects, AllClasses, SelectedTeacher,
                       SelectedSubject, SelectedClass))

// Decodes the posted form over `activity`, names it after its class, subject and hours,
// and saves it; a class or subject that does not exist aborts before the save.
void saveActivity(R& r, orm::Activity& activity) {
  decodeForm(r, activity);
  orm::Class cls;
  must(orm::currDB.First(cls, activity.ClassID));
  orm::Subject subject;
  must(orm::currDB.First(subject, activity.SubjectID));
  activity.Name = fmt::format("{} {} {}h", cls.Name, subject.Name, activity.Hours);
  must(orm::currDB.Save(activity));
}

// The delete hook has already recomputed the teacher's hours and let go of the class
// and subject that no other activity of the teacher needs; saving the teacher here also
// refreshes its stored credentials. A teacher that no longer exists is left alone.
void releaseTeacher(const orm::Activity& activity) {
  orm::Teacher teacher;
  base::Error err = orm::currDB.First(teacher, activity.TeacherID);
  if (orm::IsRecordNotFound(err)) return;
  must(err);
  must(teacher.CalcHours(orm::currDB));
  // A teacher that cannot be saved still has its hours stored by the recomputation.
  (void)orm::currDB.Save(teacher);
}

}  // namespace

void activitiesHandler(W& w, R& r) {
  ActivitiesPage page;
  must(orm::currDB.Preload("Subject").Preload("Teacher").Preload("Class").Find(page.Activities));
  render(w, r, "activities", page);
}

void activitiesAddHandler(W& w, R& r) {
  if (r.Method() == "GET") {
    ActivityAddPage page;
    page.SubmitUrl = tmpl::URL{"/activities/add"};
    must(orm::currDB.Find(page.AllTeachers));
    must(orm::currDB.Find(page.AllClasses));
    must(orm::currDB.Find(page.AllSubjects));
    render(w, r, "activities_add_update", page);
  } else if (r.Method() == "POST") {
    // The blank activity is stored first and stays stored if the form proves bad.
    orm::Activity activity;
    must(orm::currDB.Create(activity));
    saveActivity(r, activity);
    notify(w, r, tr(r, "Added activity {1}", {activity.Name}));
    http::Redirect(w, r, "/activities", 303);
  }
}

void activitiesUpdateHandler(W& w, R& r) {
  if (r.Method() == "GET") {
    ActivityUpdatePage page;
    page.Activity = lookup<orm::Activity>(r);
    must(orm::currDB.Find(page.AllTeachers));
    must(orm::currDB.Find(page.AllSubjects));
    must(orm::currDB.Find(page.AllClasses));
    if (page.Activity.TeacherID != 0)
      page.SelectedTeacher = Selection{{page.Activity.TeacherID, "selected"}};
    page.SelectedSubject = Selection{{page.Activity.SubjectID, "selected"}};
    page.SelectedClass = Selection{{page.Activity.ClassID, "selected"}};
    page.Update = true;
    page.SubmitUrl = tmpl::URL{"/activities/" + std::to_string(page.Activity.ID) + "/update"};
    render(w, r, "activities_add_update", page);
  } else if (r.Method() == "POST") {
    auto activity = lookup<orm::Activity>(r);
    saveActivity(r, activity);
    notify(w, r, tr(r, "Saved activity {1}", {activity.Name}));
    http::Redirect(w, r, "/activities", 303);
  }
}

void activitiesDeleteHandler(W& w, R& r) {
  auto activity = lookup<orm::Activity>(r);
  must(orm::currDB.Delete(activity));
  if (activity.TeacherID != 0) releaseTeacher(activity);
  notify(w, r, tr(r, "Deleted activity {1}", {activity.Name}));
  writeJSON(w, DeleteReply{"/activities"});
}

}  // namespace api
