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
  std::sort(page.Activities.begin(), page.Activities.end(),
            [](const orm::Activity& a, const orm::Activity& b) { return a.Hours > b.Hours; });
  render(w, r, "teachers_show", page);
}

void teachersAddHandler(W& w, R& r) {
  if (r.Method() == "GET") {
    render(w, r, "teachers_add_update", FormPage{false, tmpl::URL{"/teachers/add"}});
  } else if (r.Method() == "POST") {
    if (std::string error = hoursError(r); !error.empty()) {
      FormPage page{false, tmpl::URL{"/teachers/add"}, std::move(error)};
      return renderRefused(w, r, "teachers_add_update", page);
    }
    orm::Teacher teacher;
    decodeForm(r, teacher);
    // The create hook replaces any posted user name, password and e-mail address.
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
    render(w, r, "teachers_add_update", page);
  } else if (r.Method() == "POST") {
    auto teacher = lookup<orm::Teacher>(r);
    if (std::string error = hoursError(r); !error.empty()) {
      // Back with what else was typed, and the stored hours.
      TeacherFormPage page;
      page.Teacher = std::move(teacher);
      decodeFormExcept(r, page.Teacher, "Hours");
      page.Update = true;
      page.SubmitUrl = tmpl::URL{teacherPath(page.Teacher) + "/update"};
      page.HoursError = std::move(error);
      return renderRefused(w, r, "teachers_add_update", page);
    }
    decodeForm(r, teacher);
    must(orm::currDB.Save(teacher));
    notify(w, r, tr(r, "Saved teacher {1} {2}", {teacher.Name, teacher.Surname}));
    http::Redirect(w, r, teacherPath(teacher), 303);
  }
}

void teachersDeleteHandler(W& w, R& r) {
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
  writeJSON(w, CheckUsernameReply{!orm::IsRecordNotFound(err)});
}

void teachersImportHandler(W& w, R& r) {
  importUpload<orm::Teacher>(
      w, r, "teachers_import",
      {{std::string(column::Name), "name"}, {std::string(column::Surname), "surname"}}, "/teachers",
      {"teacher", "teachers"});
}

void teachersExportHandler(W& w, R& r) {
  PageBudget budget(r);
  std::vector<orm::Teacher> teachers;
  must(orm::currDB.Find(teachers));
  budget.Loaded(teachers);
  sortByLower(teachers, [](const orm::Teacher& t) { return t.Surname; });
  std::string csv;
  edt::AppendRow(csv, {column::Name, column::Surname});
  for (const orm::Teacher& t : teachers) edt::AppendRow(csv, {t.Name, t.Surname});
  writeCSV(w, "teachers.csv", csv);
}

}  // namespace api
