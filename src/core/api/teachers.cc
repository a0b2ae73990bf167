// The teacher pages: list, show, add, change, delete, the user-name check and the CSV
// upload.
#include <algorithm>

#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"
#include "core/api/upload.h"

namespace api {
namespace {

struct TeachersPage {
  std::vector<orm::Teacher> Teachers;
};
BOOST_DESCRIBE_STRUCT(TeachersPage, (), (Teachers))

struct TeacherShowPage {
  orm::Teacher Teacher;
  std::vector<orm::Subject> Subjects;
  std::vector<orm::Class> Classes;
  std::vector<orm::Activity> Activities;
};
BOOST_DESCRIBE_STRUCT(TeacherShowPage, (), (Teacher, Subjects, Classes, Activities))

struct TeacherFormPage : FormPage {
  orm::Teacher Teacher;
};
BOOST_DESCRIBE_STRUCT(TeacherFormPage, (FormPage), (Teacher))

struct CheckUsernameReply {
  bool Exists = false;

  static constexpr std::array<base::Alias, 1> JsonKeys{{{"Exists", "exists"}}};
};
BOOST_DESCRIBE_STRUCT(CheckUsernameReply, (), (Exists))

std::string teacherPath(const orm::Teacher& t) { return "/teachers/" + std::to_string(t.ID); }

// The teacher file's columns; the user name, weekly hours and telephone are optional.
const edt::FieldMap& teacherColumns() {
  // Built once, on the first call, and shared by reference afterwards. The keys on the right are
  // the ones the preview reads each record by and neededColumns asks for, so renaming one here
  // means renaming it there.
  static const edt::FieldMap columns{{std::string(column::Name), "name"},
                                     {std::string(column::Surname), "surname"},
                                     {std::string(column::Username), "username"},
                                     {std::string(column::WeeklyHours), "hours"},
                                     {std::string(column::Telephone), "telephone"}};
  return columns;
}

}  // namespace

void teachersHandler(W& w, R& r) {
  PageBudget budget(r);
  TeachersPage page;
  must(orm::currDB.Preload("Classes").Preload("Subjects").Find(page.Teachers));
  budget.Loaded(page.Teachers);
  sortByLower(page.Teachers, [](const orm::Teacher& t) { return t.Surname; });
  render(w, r, "teachers", page);
}

void teacherShowHandler(W& w, R& r) {
  TeacherShowPage page;
  page.Teacher = lookup<orm::Teacher>(r);
  must(orm::currDB.Model(page.Teacher).Related(page.Subjects, "Subjects"));
  must(orm::currDB.Model(page.Teacher).Related(page.Classes, "Classes"));
  sortByLower(page.Classes, [](const orm::Class& c) { return c.Name; });
  must(orm::currDB.Model(page.Teacher).Related(page.Activities));
  // Descending by hours. std::sort is not stable, so activities with equal hours come in no fixed
  // order.
  std::sort(page.Activities.begin(), page.Activities.end(),
            [](const orm::Activity& a, const orm::Activity& b) { return a.Hours > b.Hours; });
  render(w, r, "teachers_show", page);
}

void teachersAddHandler(W& w, R& r) {
  if (r.Method() == "GET") {
    render(w, r, "teachers_add_update", FormPage{false, tmpl::URL{"/teachers/add"}});
  } else if (r.Method() == "POST") {
    // hoursError gives a text only for hours it refuses. Checking before decodeForm and Create
    // means that a refused form stores nothing and comes back with the message.
    if (std::string error = hoursError(r); !error.empty()) {
      FormPage page{false, tmpl::URL{"/teachers/add"}};
      page.HoursError = std::move(error);
      return renderRefused(w, r, "teachers_add_update", page);
    }
    orm::Teacher teacher;
    decodeForm(r, teacher);
    // The create hook gives the teacher its credentials: a posted user name is not taken.
    teacher.Username.clear();
    must(orm::currDB.Create(teacher));
    notify(w, r, tr(r, "Added teacher {1} {2}", {teacher.Name, teacher.Surname}));
    http::Redirect(w, r, teacherPath(teacher), 303);
  }
}

void teacherUpdateHandler(W& w, R& r) {
  if (r.Method() == "GET") {
    TeacherFormPage page;
    page.Teacher = lookup<orm::Teacher>(r);
    page.Update = true;
    page.SubmitUrl = tmpl::URL{teacherPath(page.Teacher) + "/update"};
    // The version goes out with the form and is posted back as `version`, so a form shown again
    // can still name the state it was first opened on.
    page.Version = Version(page.Teacher);
    render(w, r, "teachers_add_update", page);
  } else if (r.Method() == "POST") {
    if (std::string error = hoursError(r); !error.empty()) {
      // Back with what else was typed, the stored hours and the version it was opened on.
      TeacherFormPage page;
      page.Teacher = lookup<orm::Teacher>(r);
      // `Hours` is left out because its posted text was just refused: the record keeps the stored
      // number, while the other posted fields overwrite the loaded ones in memory only.
      decodeFormExcept(r, page.Teacher, "Hours");
      page.Update = true;
      page.SubmitUrl = tmpl::URL{teacherPath(page.Teacher) + "/update"};
      // Taken from the post, not computed from the record just loaded: a fresh version would hide
      // a change someone else saved between the opening of the form and its sending.
      page.Version = r.PostForm().Get("version");
      page.HoursError = std::move(error);
      return renderRefused(w, r, "teachers_add_update", page);
    }
    orm::Teacher teacher;
    // The labels are keyed by the member names of orm::Teacher and translated for the user; the
    // path and its text lead back to the list when the teacher is gone.
    const EditedKind kind{tr(r, "This teacher was deleted meanwhile."),
                          "/teachers",
                          tr(r, "All teachers"),
                          {{"Name", tr(r, "Name")},
                           {"Surname", tr(r, "Surname")},
                           {"TelephoneNumber", tr(r, "Telephone")},
                           {"Hours", tr(r, "Weekly hours")}}};
    // When this is false the reply is already written, so neither the message nor the redirect may
    // follow.
    if (!saveEdited(w, r, teacher, kind,
                    [](const orm::DB& db, orm::Teacher& t) { return db.Save(t); }))
      return;
    notify(w, r, tr(r, "Saved teacher {1} {2}", {teacher.Name, teacher.Surname}));
    http::Redirect(w, r, teacherPath(teacher), 303);
  }
}

void teachersDeleteHandler(W& w, R& r) {
  // Loaded before the delete, because the message needs the name and surname afterwards.
  auto teacher = lookup<orm::Teacher>(r);
  must(orm::currDB.Delete(teacher));
  notify(w, r, tr(r, "Deleted teacher {1} {2}", {teacher.Name, teacher.Surname}));
  writeJSON(w, DeleteReply{"/teachers"});
}

// Any failure other than "not found" counts as taken: the browser must not offer a name
// it could not check.
void teachersCheckUsernameHandler(W& w, R& r) {
  orm::Teacher teacher;
  base::Error err =
      orm::currDB.Where("username = ?", std::string(r.PathValue("username"))).First(teacher);
  // No error means that a teacher has the name, so IsRecordNotFound is false and the reply is
  // `exists: true`; just the not-found error gives `exists: false`.
  writeJSON(w, CheckUsernameReply{!orm::IsRecordNotFound(err)});
}

// Without ?existing= the file is read as it always was: NOME and COGNOME only.
void teachersImportHandler(W& w, R& r) {
  if (!existingChoice(r)) {
    return importUpload<orm::Teacher>(
        w, r, "teachers_import",
        {{std::string(column::Name), "name"}, {std::string(column::Surname), "surname"}},
        "/teachers", {"teacher", "teachers"});
  }
  // With a choice the import reads the same five columns as the preview, so both see the same
  // cells of the file.
  importUpload<orm::Teacher>(w, r, "teachers_import", teacherColumns(), "/teachers",
                             {"teacher", "teachers"});
}

void teachersImportPreviewHandler(W& w, R& r) {
  previewUpload<orm::Teacher>(w, r, "teachers_import", teacherColumns());
}

void teachersExportHandler(W& w, R& r) {
  PageBudget budget(r);
  std::vector<orm::Teacher> teachers;
  must(orm::currDB.Find(teachers));
  budget.Loaded(teachers);
  // Sorted by surname like the list page, so that file and page show the same order.
  sortByLower(teachers, [](const orm::Teacher& t) { return t.Surname; });
  std::string csv;
  appendExportRow(csv, {column::Name, column::Surname, column::Username, column::WeeklyHours,
                        column::Telephone});
  // The cells must follow the order of the header row above, as nothing but position ties a value
  // to its column. Hours of 18 are written as "18"; that temporary string lives until the call
  // ends, long enough for the views appendExportRow takes.
  for (const orm::Teacher& t : teachers) {
    // No weekly hours are an empty cell, which imports again as none.
    appendExportRow(csv, {t.Name, t.Surname, t.Username, t.Hours > 0 ? std::to_string(t.Hours) : "",
                          t.TelephoneNumber});
  }
  writeCSV(w, "teachers.csv", csv);
}

}  // namespace api
