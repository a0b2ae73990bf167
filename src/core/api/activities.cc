// The activity pages: list, add, change, delete. An activity's name is composed from its
// class, subject and hours each time it is stored; its storage hooks keep the teacher's
// classes, subjects and hours in step.
#include <array>
#include <cstdio>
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

// Names the activity after its class, subject and hours and saves it; a class or subject
// that does not exist fails before the save.
base::Error nameAndSave(const orm::DB& db, orm::Activity& activity) {
  orm::Class cls;
  if (base::Error err = db.First(cls, activity.ClassID)) return err;
  orm::Subject subject;
  if (base::Error err = db.First(subject, activity.SubjectID)) return err;
  activity.Name = orm::Activity::ComposeName(cls.Name, subject.Name, activity.Hours);
  return db.Save(activity);
}

// Decodes the posted form over `activity`, then names and saves it.
void saveActivity(R& r, orm::Activity& activity) {
  decodeForm(r, activity);
  must(nameAndSave(orm::currDB, activity));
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
  std::string Status;  // against the stored activities: "new", "present" or "conflict"

  static constexpr std::array<base::Alias, 8> JsonKeys{{{"Line", "line"},
                                                        {"Class", "class"},
                                                        {"Teacher", "teacher"},
                                                        {"Subject", "subject"},
                                                        {"Hours", "hours"},
                                                        {"Name", "name"},
                                                        {"Problems", "problems"},
                                                        {"Status", "status"}}};
};
BOOST_DESCRIBE_STRUCT(ActivityRowReply, (),
                      (Line, Class, Teacher, Subject, Hours, Name, Problems, Status))

// The dry run's reply: every row, and every problem that an import of the file would be
// refused for (the same lines the refusal names).
struct ActivityImportReply {
  bool Ok = false;
  std::vector<std::string> Problems;
  std::vector<ActivityRowReply> Rows;
  PreviewCounts Counts;

  static constexpr std::array<base::Alias, 4> JsonKeys{
      {{"Ok", "ok"}, {"Problems", "problems"}, {"Rows", "rows"}, {"Counts", "counts"}}};
};
BOOST_DESCRIBE_STRUCT(ActivityImportReply, (), (Ok, Problems, Rows, Counts))

const edt::FieldMap& activityColumns() {
  static const edt::FieldMap columns{{std::string(column::Class), "class"},
                                     {std::string(column::Teacher), "teacher"},
                                     {std::string(column::Subject), "subject"},
                                     {std::string(column::Hours), "hours"}};
  return columns;
}

// A file the reader refuses, in `language`: the reader's errors are "line 3, column 0:
// wrong number of fields in line" and the like, or the text without rows.
std::string unreadable(const i18n::Language& language, const base::Error& err) {
  std::size_t line = 0, column = 0;
  char message[64] = {};
  const std::string& text = err.Message();
  if (text == "empty CSV text: no header row") return language.Text("the file is empty");
  if (std::sscanf(text.c_str(), "line %zu, column %zu: %63[^\n]", &line, &column, message) != 3)
    return text;
  const auto at = static_cast<std::int64_t>(line);
  const std::string_view what = message;
  if (what == "wrong number of fields in line")
    return language.Text("line {1}: the row has a different number of fields than the header row",
                         {at});
  if (what == "bare \" in non-quoted-field" || what == "extraneous \" in field")
    return language.Text("line {1}, character {2}: a double quote where none can stand",
                         {at, static_cast<std::int64_t>(column + 1)});
  return text;
}

// The headers of the activity file that its header row lacks.
std::vector<std::string> missingColumns(const i18n::Language& language, const edt::EDT& importer) {
  std::vector<std::string> missing;
  for (const auto& [header, key] : activityColumns())
    if (!importer.HasKey(key))
      missing.push_back(language.Text("the file has no {1} column", {header}));
  return missing;
}

// Answers an activity file that cannot be imported: every problem, one per line.
void refuseActivities(W& w, R& r, const std::vector<std::string>& problems) {
  std::string body =
      tr(r, "Nothing was imported: {1} problems.", {static_cast<std::int64_t>(problems.size())}) +
      "\n";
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
    page.Version = Version(page.Activity);
    render(w, r, "activities_add_update", page);
  } else if (r.Method() == "POST") {
    if (std::string error = hoursError(r); !error.empty()) {
      // Back with what else was typed, the stored hours and the version it was opened on.
      PageBudget budget(r);
      ActivityUpdatePage page;
      page.Activity = lookup<orm::Activity>(r);
      decodeFormExcept(r, page.Activity, "Hours");
      fillUpdatePage(r, budget, page);
      page.Version = r.PostForm().Get("version");
      page.HoursError = std::move(error);
      return renderRefused(w, r, "activities_add_update", page);
    }
    orm::Activity activity;
    const EditedKind kind{tr(r, "This activity was deleted meanwhile."),
                          "/activities",
                          tr(r, "All activities"),
                          {{"ClassID", tr(r, "Class")},
                           {"TeacherID", tr(r, "Teacher")},
                           {"SubjectID", tr(r, "Subject")},
                           {"Hours", tr(r, "Hours")}}};
    if (!saveEdited(w, r, activity, kind, nameAndSave)) return;
    notify(w, r, tr(r, "Saved activity {1}", {activity.Name}));
    const std::string back = backFrom(r);
    http::Redirect(w, r, back.empty() ? "/activities" : back, 303);
  }
}

namespace {

// Every row of an activity file resolved, with the reply that tells how each would fare.
struct ActivityCheck {
  std::optional<edt::EDT> Importer;
  std::vector<orm::PlannedActivity> Plan;
  ActivityImportReply Reply;
};

ActivityCheck checkActivities(R& r, const std::string& text, std::optional<orm::Existing> choice) {
  const i18n::Language& lang = language(r);
  ActivityCheck check;
  ActivityImportReply& reply = check.Reply;
  base::Result<edt::EDT> importer = edt::NewImporter(text, activityColumns());
  if (!importer) {
    reply.Problems.push_back(unreadable(lang, importer.error()));
    return check;
  }
  check.Importer = std::move(*importer);
  if (choice) check.Importer->RestoreNeutralisedCells();
  if (reply.Problems = missingColumns(lang, *check.Importer); !reply.Problems.empty()) return check;
  check.Plan = must(orm::PlanActivities(orm::currDB, *check.Importer));
  orm::RefuseAmbiguous(check.Plan, choice.value_or(orm::Existing::Add));
  for (std::size_t i = 0; i < check.Plan.size(); ++i) {
    const datasource::ImportRecord& record = check.Importer->Records()[i];
    const orm::PlannedActivity& planned = check.Plan[i];
    ActivityRowReply& row = reply.Rows.emplace_back();
    row.Line = check.Importer->Line(i);
    row.Class = *record.Text("class");
    row.Teacher = *record.Text("teacher");
    row.Subject = *record.Text("subject");
    row.Hours = *record.Text("hours");
    row.Name = planned.Record.Name;
    row.Status = presenceName(planned.State);
    for (const orm::RowProblem& p : planned.Problems) row.Problems.push_back(describe(lang, p));
    countPresence(reply.Counts, planned.State, !row.Problems.empty());
    if (!row.Problems.empty()) reply.Problems.push_back(lineReport(lang, row.Line, row.Problems));
  }
  reply.Ok = reply.Problems.empty();
  return check;
}

}  // namespace

// All or nothing: every row is resolved first, and only a file without a single problem
// is stored, in one transaction. With ?dry_run=1 nothing is stored and the reply tells
// how each row would fare; any other value of dry_run is refused, so that a dry run
// asked for otherwise never stores. With ?existing= the rows already stored are dealt
// with as asked and the import is recorded as a batch that can be undone.
void activitiesImportHandler(W& w, R& r) {
  const bool dryRun = r.Query().Has("dry_run");
  if (dryRun && r.Query().Get("dry_run") != "1")
    throw Failure(tr(r, "dry_run must be 1, or be left out for an import."), 400);
  const std::optional<orm::Existing> choice = existingChoice(r);
  Upload file = uploadedFile(r, "activities_import");
  ActivityCheck check = checkActivities(r, file.Text, choice);
  if (dryRun) return writeJSON(w, check.Reply);
  if (!check.Reply.Ok) return refuseActivities(w, r, check.Reply.Problems);

  std::int64_t stored = 0;
  if (choice) {
    orm::ImportReport report = must(
        orm::ImportActivitiesRecorded(check.Plan, check.Importer->Lines(), *choice, file.FileName));
    notify(w, r,
           importOutcome(language(r), {"activity", "activities"}, report, *check.Importer,
                         Reasons::Plain));
  } else {
    std::vector<orm::Activity> activities;
    activities.reserve(check.Plan.size());
    for (orm::PlannedActivity& p : check.Plan) activities.push_back(std::move(p.Record));
    must(orm::StoreActivities(orm::currDB, activities));
    stored = static_cast<std::int64_t>(activities.size());
    notify(w, r, tr(r, "{1} activities imported", {stored}));
  }
  http::Redirect(w, r, "/activities", 303);
}

// The rows of the file and how each would fare, storing nothing.
void activitiesImportPreviewHandler(W& w, R& r) {
  Upload file = uploadedFile(r, "activities_import");
  writeJSON(w, checkActivities(r, file.Text, orm::Existing::Add).Reply);
}

// In the order of the list page, in the format the import reads.
void activitiesExportHandler(W& w, R& r) {
  PageBudget budget(r);
  std::vector<orm::Activity> activities;
  must(orm::currDB.Preload("Subject").Preload("Teacher").Preload("Class").Find(activities));
  budget.Loaded(activities);
  std::string csv;
  appendExportRow(csv, {column::Class, column::Teacher, column::Subject, column::Hours});
  std::int64_t left = 0;
  for (const orm::Activity& a : activities) {
    // An activity whose class, subject or teacher was deleted has nothing its row could
    // name, and the row would not import again: it is left out, and the download says so.
    if (a.Class->ID == 0 || a.Subject->ID == 0 || (a.TeacherID != 0 && a.Teacher->ID == 0)) {
      ++left;
      continue;
    }
    appendExportRow(csv,
                    {a.Class->Name, a.Teacher->Username, a.Subject->Name, std::to_string(a.Hours)});
  }
  if (left > 0) {
    w.Header().Set("X-Left-Out-Rows", std::to_string(left));
    notify(w, r,
           tr(r, "{1} activities left out: their class, subject or teacher was deleted.", {left}));
  }
  writeCSV(w, "activities.csv", csv);
}

void activitiesDeleteHandler(W& w, R& r) {
  auto activity = lookup<orm::Activity>(r);
  // The delete's hooks recompute the teacher's hours and let go of its class and subject
  // inside the delete's own transaction, so a delete that is reported done is done whole.
  must(orm::currDB.Delete(activity));
  notify(w, r, tr(r, "Deleted activity {1}", {activity.Name}));
  writeJSON(w, DeleteReply{"/activities"});
}

}  // namespace api
