// The subject pages: list, show, add, change, delete, and the CSV upload.
#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"
#include "core/api/upload.h"

namespace api {
namespace {

struct SubjectsPage {
  std::vector<orm::Subject> Subjects;
};
// A member missing from this list is invisible to code that walks the struct through
// Boost.Describe, so a new field has to be added here too.
BOOST_DESCRIBE_STRUCT(SubjectsPage, (), (Subjects))

struct SubjectShowPage {
  orm::Subject Subject;
  std::vector<orm::Teacher> Teachers;
};
BOOST_DESCRIBE_STRUCT(SubjectShowPage, (), (Subject, Teachers))

struct SubjectFormPage : FormPage {
  orm::Subject Subject;
};
BOOST_DESCRIBE_STRUCT(SubjectFormPage, (FormPage), (Subject))

}  // namespace

void subjectsHandler(W& w, R& r) {
  PageBudget budget(r);
  SubjectsPage page;
  must(orm::currDB.Preload("Teachers").Find(page.Subjects));
  budget.Loaded(page.Subjects);
  sortByLower(page.Subjects, [](const orm::Subject& s) { return s.Name; });
  render(w, r, "subjects", page);
}

void subjectsShowHandler(W& w, R& r) {
  SubjectShowPage page;
  page.Subject = lookup<orm::Subject>(r);
  // Related finds the teachers by the subject it is given, so `page.Subject` has to be filled
  // first.
  must(orm::currDB.Model(page.Subject).Related(page.Teachers, "Teachers"));
  render(w, r, "subjects_show", page);
}

void subjectsAddHandler(W& w, R& r) {
  if (r.Method() == "GET") {
    // The add and update forms share one template; here Subject keeps its default values and
    // SubmitUrl leads back to this handler's POST branch.
    SubjectFormPage page;
    page.SubmitUrl = tmpl::URL{"/subjects/add"};
    render(w, r, "subjects_add_update", page);
  } else if (r.Method() == "POST") {
    orm::Subject subject;
    decodeForm(r, subject);
    must(orm::currDB.Create(subject));
    notify(w, r, tr(r, "Added subject {1}", {subject.Name}));
    // Create has set the ID by now, which the new address needs. The 303 makes the browser fetch
    // it with GET, so that a reload does not post the form again.
    http::Redirect(w, r, "/subjects/" + std::to_string(subject.ID), 303);
  }
}

void subjectsUpdateHandler(W& w, R& r) {
  if (r.Method() == "GET") {
    SubjectFormPage page;
    page.Subject = lookup<orm::Subject>(r);
    page.Update = true;
    page.SubmitUrl = tmpl::URL{"/subjects/" + std::to_string(page.Subject.ID) + "/update"};
    page.Version = Version(page.Subject);
    render(w, r, "subjects_add_update", page);
  } else if (r.Method() == "POST") {
    orm::Subject subject;
    const EditedKind kind{tr(r, "This subject was deleted meanwhile."),
                          "/subjects",
                          tr(r, "All subjects"),
                          {{"Name", tr(r, "Name")}}};
    // False means that saveEdited has already answered the request, so nothing more may be written
    // here.
    if (!saveEdited(w, r, subject, kind,
                    [](const orm::DB& db, orm::Subject& s) { return db.Save(s); }))
      return;
    // This runs before render because the page comes in the same request: takeNotice prefers the
    // message notify gave in it over the one in the cookie.
    notify(w, r, tr(r, "Saved subject {1}", {subject.Name}));
    // The change answers with the list itself, unsorted and without teachers.
    PageBudget budget(r);
    SubjectsPage page;
    must(orm::currDB.Find(page.Subjects));
    budget.Loaded(page.Subjects);
    render(w, r, "subjects", page);
  }
}

void subjectsDeleteHandler(W& w, R& r) {
  auto subject = lookup<orm::Subject>(r);
  must(orm::currDB.Delete(subject));
  // `subject` was loaded before the delete, so its name is still at hand for the message.
  notify(w, r, tr(r, "Deleted subject {1}", {subject.Name}));
  writeJSON(w, DeleteReply{"/subjects"});
}

void subjectsImportHandler(W& w, R& r) {
  importUpload<orm::Subject>(w, r, "subjects_import", {{std::string(column::Name), "name"}},
                             "/subjects", {"subject", "subjects"});
}

void subjectsImportPreviewHandler(W& w, R& r) {
  previewUpload<orm::Subject>(w, r, "subjects_import", {{std::string(column::Name), "name"}});
}

void subjectsExportHandler(W& w, R& r) { exportNames<orm::Subject>(w, r, "subjects.csv"); }

}  // namespace api
