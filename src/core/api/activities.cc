// The activity pages: list, add, change, delete. An activity's name is composed from its
// class, subject and hours each time it is stored; its storage hooks keep the teacher's
// classes, subjects and hours in step.
#include <array>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"
#include "core/api/upload.h"

namespace api {
namespace {

// Record id -> "selected", for the option a select list starts on.
using Selection = std::map<std::uint64_t, std::string>;

struct ActivitiesPage {
  std::vector<orm::Activity> Activities;
  // What the chosen activities can be given or moved to, by name.
  std::vector<orm::Teacher> AllTeachers;
  std::vector<orm::Class> AllClasses;
};
BOOST_DESCRIBE_STRUCT(ActivitiesPage, (), (Activities, AllTeachers, AllClasses))

struct ActivityAddPage {
  bool Update = false;
  std::vector<orm::Teacher> AllTeachers;
  std::vector<orm::Class> AllClasses;
  std::vector<orm::Subject> AllSubjects;
  tmpl::URL SubmitUrl;
  std::string HoursError;  // set when the form comes back for its hours
};
BOOST_DESCRIBE_STRUCT(ActivityAddPage, (),
                      (Update, AllTeachers, AllClasses, AllSubjects, SubmitUrl, HoursError))

struct ActivityUpdatePage : FormPage {
  orm::Activity Activity;
  std::vector<orm::Teacher> AllTeachers;
  std::vector<orm::Subject> AllSubjects;
  std::vector<orm::Class> AllClasses;
  std::optional<Selection> SelectedTeacher;  // absent for an activity without teacher
  Selection SelectedSubject;
  Selection SelectedClass;
  std::string Back;  // the page the form was opened from, which the save returns to
};
BOOST_DESCRIBE_STRUCT(ActivityUpdatePage, (FormPage),
                      (Activity, AllTeachers, AllSubjects, AllClasses, SelectedTeacher,
                       SelectedSubject, SelectedClass, Back))

// The page a change form was opened from (?back=/teachers/7): a teacher's, class's or
// subject's own page, which the save then returns to; empty for any other text.
std::string backFrom(const R& r) {
  std::string back = r.Query().Get("back");
  for (std::string_view list : {"/teachers/", "/classes/", "/subjects/"})
    if (back.starts_with(list) && back.size() > list.size() &&
        back.find_first_not_of("0123456789", list.size()) == std::string::npos)
      return back;
  return "";
}

void fillAddPage(PageBudget& budget, ActivityAddPage& page) {
  page.SubmitUrl = tmpl::URL{"/activities/add"};
  must(orm::currDB.Find(page.AllTeachers));
  must(orm::currDB.Find(page.AllClasses));
  must(orm::currDB.Find(page.AllSubjects));
  budget.Loaded(page.AllTeachers, page.AllClasses, page.AllSubjects);
}

void fillUpdatePage(R& r, PageBudget& budget, ActivityUpdatePage& page) {
  must(orm::currDB.Find(page.AllTeachers));
  must(orm::currDB.Find(page.AllSubjects));
  must(orm::currDB.Find(page.AllClasses));
  budget.Loaded(page.AllTeachers, page.AllClasses, page.AllSubjects);
  if (page.Activity.TeacherID != 0)
    page.SelectedTeacher = Selection{{page.Activity.TeacherID, "selected"}};
  page.SelectedSubject = Selection{{page.Activity.SubjectID, "selected"}};
  page.SelectedClass = Selection{{page.Activity.ClassID, "selected"}};
  page.Update = true;
  page.SubmitUrl = tmpl::URL{"/activities/" + std::to_string(page.Activity.ID) + "/update"};
  page.Back = backFrom(r);
}

// Decodes the posted form over `activity`, names it after its class, subject and hours,
// and saves it; a class or subject that does not exist aborts before the save.
void saveActivity(R& r, orm::Activity& activity) {
  decodeForm(r, activity);
  orm::Class cls;
  must(orm::currDB.First(cls, activity.ClassID));
  orm::Subject subject;
  must(orm::currDB.First(subject, activity.SubjectID));
  activity.Name = orm::Activity::ComposeName(cls.Name, subject.Name, activity.Hours);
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

// One row of the dry run's reply: the row as read, the name it would be stored under,
// and what keeps it from being stored.
struct ActivityRowReply {
  std::size_t Line = 0;
  std::string Class;
  std::string Teacher;
  std::string Subject;
  std::string Hours;
  std::string Name;
  std::vector<std::string> Problems;

  static constexpr std::array<base::Alias, 7> JsonKeys{{{"Line", "line"},
                                                        {"Class", "class"},
                                                        {"Teacher", "teacher"},
                                                        {"Subject", "subject"},
                                                        {"Hours", "hours"},
                                                        {"Name", "name"},
                                                        {"Problems", "problems"}}};
};
BOOST_DESCRIBE_STRUCT(ActivityRowReply, (), (Line, Class, Teacher, Subject, Hours, Name, Problems))

// The dry run's reply: every row, and every problem that an import of the file would be
// refused for (the same lines the refusal names).
struct ActivityImportReply {
  bool Ok = false;
  std::vector<std::string> Problems;
  std::vector<ActivityRowReply> Rows;

  static constexpr std::array<base::Alias, 3> JsonKeys{
      {{"Ok", "ok"}, {"Problems", "problems"}, {"Rows", "rows"}}};
};
BOOST_DESCRIBE_STRUCT(ActivityImportReply, (), (Ok, Problems, Rows))

const edt::FieldMap& activityColumns() {
  static const edt::FieldMap columns{{std::string(column::Class), "class"},
                                     {std::string(column::Teacher), "teacher"},
                                     {std::string(column::Subject), "subject"},
                                     {std::string(column::Hours), "hours"}};
  return columns;
}

std::string describe(const orm::ActivityProblem& p) {
  using P = orm::ActivityProblem;
  switch (p.What) {
    case P::NoClass:
      return fmt::format("no class is named \"{}\"", p.Value);
    case P::SharedClass:
      return fmt::format("{} classes are named \"{}\"", p.Count, p.Value);
    case P::NoTeacher:
      return fmt::format("no teacher has the user name \"{}\"", p.Value);
    case P::SharedTeacher:
      return fmt::format("{} teachers have the user name \"{}\"", p.Count, p.Value);
    case P::NoSubject:
      return fmt::format("no subject is named \"{}\"", p.Value);
    case P::SharedSubject:
      return fmt::format("{} subjects are named \"{}\"", p.Count, p.Value);
    case P::HoursNotWhole:
      return fmt::format("the hours \"{}\" are not a whole number", p.Value);
  }
  return {};
}

// The headers of the activity file that its rows lack.
std::vector<std::string> missingColumns(const edt::EDT& importer) {
  std::vector<std::string> missing;
  if (importer.Records().empty()) return missing;
  const datasource::ImportRecord& first = importer.Records().front();
  for (const auto& [header, key] : activityColumns())
    if (!first.Has(key)) missing.push_back(fmt::format("the file has no {} column", header));
  return missing;
}

// Answers an activity file that cannot be imported: every problem, one per line.
void refuseActivities(W& w, const std::vector<std::string>& problems) {
  std::string body = fmt::format("Nothing was imported: {} {}.\n", problems.size(),
                                 problems.size() == 1 ? "problem" : "problems");
  for (const std::string& p : problems) body += p + "\n";
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(422);
  w.Write(body);
}

}  // namespace

void activitiesHandler(W& w, R& r) {
  PageBudget budget(r);
  ActivitiesPage page;
  must(orm::currDB.Preload("Subject").Preload("Teacher").Preload("Class").Find(page.Activities));
  must(orm::currDB.Find(page.AllTeachers));
  must(orm::currDB.Find(page.AllClasses));
  budget.Loaded(page.Activities, page.AllTeachers, page.AllClasses);
  render(w, r, "activities", page);
}

void activitiesAddHandler(W& w, R& r) {
  if (r.Method() == "GET") {
    PageBudget budget(r);
    ActivityAddPage page;
    fillAddPage(budget, page);
    render(w, r, "activities_add_update", page);
  } else if (r.Method() == "POST") {
    // Hours that are not whole hours in range send the form back before anything is stored.
    if (std::string error = hoursError(r); !error.empty()) {
      PageBudget budget(r);
      ActivityAddPage page;
      fillAddPage(budget, page);
      page.HoursError = std::move(error);
      return renderRefused(w, r, "activities_add_update", page);
    }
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
    PageBudget budget(r);
    ActivityUpdatePage page;
    page.Activity = lookup<orm::Activity>(r);
    fillUpdatePage(r, budget, page);
    render(w, r, "activities_add_update", page);
  } else if (r.Method() == "POST") {
    auto activity = lookup<orm::Activity>(r);
    if (std::string error = hoursError(r); !error.empty()) {
      // Back with what else was typed, and the stored hours.
      PageBudget budget(r);
      ActivityUpdatePage page;
      page.Activity = std::move(activity);
      decodeFormExcept(r, page.Activity, "Hours");
      fillUpdatePage(r, budget, page);
      page.HoursError = std::move(error);
      return renderRefused(w, r, "activities_add_update", page);
    }
    saveActivity(r, activity);
    notify(w, r, tr(r, "Saved activity {1}", {activity.Name}));
    const std::string back = backFrom(r);
    http::Redirect(w, r, back.empty() ? "/activities" : back, 303);
  }
}

// All or nothing: every row is resolved first, and only a file without a single problem
// is stored, in one transaction. With ?dry_run=1 nothing is stored and the reply tells
// how each row would fare.
void activitiesImportHandler(W& w, R& r) {
  const bool dryRun = r.Query().Get("dry_run") == "1";
  ActivityImportReply reply;
  base::Result<edt::EDT> importer =
      edt::NewImporter(uploadedText(r, "activities_import"), activityColumns());
  std::vector<orm::PlannedActivity> plan;
  if (!importer) {
    reply.Problems.push_back(importer.error().Message());
  } else if (reply.Problems = missingColumns(*importer); reply.Problems.empty()) {
    plan = must(orm::PlanActivities(orm::currDB, *importer));
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const datasource::ImportRecord& record = importer->Records()[i];
    ActivityRowReply& row = reply.Rows.emplace_back();
    row.Line = importer->Line(i);
    row.Class = *record.Text("class");
    row.Teacher = *record.Text("teacher");
    row.Subject = *record.Text("subject");
    row.Hours = *record.Text("hours");
    row.Name = plan[i].Activity.Name;
    for (const orm::ActivityProblem& p : plan[i].Problems) row.Problems.push_back(describe(p));
    if (!row.Problems.empty()) {
      std::string line = fmt::format("line {}: ", row.Line);
      for (std::size_t j = 0; j < row.Problems.size(); ++j)
        line += (j ? "; " : "") + row.Problems[j];
      reply.Problems.push_back(std::move(line));
    }
  }
  reply.Ok = reply.Problems.empty();
  if (dryRun) return writeJSON(w, reply);
  if (!reply.Ok) return refuseActivities(w, reply.Problems);

  std::vector<orm::Activity> activities;
  activities.reserve(plan.size());
  for (orm::PlannedActivity& p : plan) activities.push_back(std::move(p.Activity));
  must(orm::StoreActivities(orm::currDB, activities));
  notify(w, r, tr(r, "{1} activities imported", {static_cast<std::int64_t>(activities.size())}));
  http::Redirect(w, r, "/activities", 303);
}

// In the order of the list page, in the format the import reads.
void activitiesExportHandler(W& w, R& r) {
  PageBudget budget(r);
  std::vector<orm::Activity> activities;
  must(orm::currDB.Preload("Subject").Preload("Teacher").Preload("Class").Find(activities));
  budget.Loaded(activities);
  std::string csv;
  edt::AppendRow(csv, {column::Class, column::Teacher, column::Subject, column::Hours});
  for (const orm::Activity& a : activities) {
    edt::AppendRow(csv,
                   {a.Class->Name, a.Teacher->Username, a.Subject->Name, std::to_string(a.Hours)});
  }
  writeCSV(w, "activities.csv", csv);
}

void activitiesDeleteHandler(W& w, R& r) {
  auto activity = lookup<orm::Activity>(r);
  must(orm::currDB.Delete(activity));
  if (activity.TeacherID != 0) releaseTeacher(activity);
  notify(w, r, tr(r, "Deleted activity {1}", {activity.Name}));
  writeJSON(w, DeleteReply{"/activities"});
}

}  // namespace api
