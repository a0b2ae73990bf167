// The class pages: list, show, add, change, delete, and the CSV upload. Naming a teacher
// coordinator or minuter of a class also makes it one of the class's teachers.
#include <map>
#include <optional>

#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"
#include "core/api/upload.h"
#include "lib/log/log.h"

namespace api {
namespace {

// Teacher id -> "selected", for the one option a select list starts on.
using Selection = std::optional<std::map<std::uint64_t, std::string>>;

struct ClassesPage {
  std::vector<orm::Class> Classes;
};
// Boost.Describe exposes just the members named here, so a field added to the struct has to be
// added to this list too, or code that walks the description will not see it.
BOOST_DESCRIBE_STRUCT(ClassesPage, (), (Classes))

// The weekly hours of one subject in a class.
struct SubjectHours {
  orm::Subject Subject;  // empty when the subject is gone
  std::int64_t Hours = 0;
};
BOOST_DESCRIBE_STRUCT(SubjectHours, (), (Subject, Hours))

struct ClassShowPage {
  orm::Class Class;
  std::vector<orm::Teacher> Teachers;
  std::int64_t WeeklyHours = 0;  // of the class's live activities
  std::vector<SubjectHours> HoursBySubject;
};
BOOST_DESCRIBE_STRUCT(ClassShowPage, (), (Class, Teachers, WeeklyHours, HoursBySubject))

struct ClassAddPage {
  // The add and update handlers render the same template. This stays false for a new class, while
  // classesUpdateHandler sets its own page's flag to true.
  bool Update = false;
  std::vector<orm::Teacher> Teachers;
  tmpl::URL SubmitUrl;
};
BOOST_DESCRIBE_STRUCT(ClassAddPage, (), (Update, Teachers, SubmitUrl))

struct ClassUpdatePage : FormPage {
  orm::Class Class;
  std::vector<orm::Teacher> Teachers;
  Selection SelectedCoordinator;
  Selection SelectedMinuter;
};
// Update, SubmitUrl and Version come from FormPage, so the base is named here along with the
// page's own members.
BOOST_DESCRIBE_STRUCT(ClassUpdatePage, (FormPage),
                      (Class, Teachers, SelectedCoordinator, SelectedMinuter))

std::string classPath(const orm::Class& c) { return "/classes/" + std::to_string(c.ID); }

// An id of 0 means nobody holds the role and gives no map at all; teacher 7 gives the single entry
// 7 -> "selected".
Selection selected(std::uint64_t teacherID) {
  if (teacherID == 0) return std::nullopt;
  return std::map<std::uint64_t, std::string>{{teacherID, "selected"}};
}

// The teacher `id` names, left in its empty form when there is none.
orm::Teacher roleHolder(std::uint64_t id) {
  orm::Teacher teacher;
  if (id == 0) return teacher;
  // A role can still name a teacher who is gone. That one error leaves the empty record so the
  // class page can still be shown; other errors go to must.
  base::Error err = orm::currDB.First(teacher, id);
  if (err && !orm::IsRecordNotFound(err)) must(err);
  return teacher;
}

// The class's weekly hours per subject, by subject name.
std::vector<SubjectHours> hoursBySubject(const orm::Class& cls) {
  std::vector<orm::Activity> activities;
  must(orm::currDB.Where("class_id = ?", cls.ID).Preload("Subject").Find(activities));
  std::map<std::uint64_t, SubjectHours> bySubject;
  for (orm::Activity& a : activities) {
    // The first activity of a subject creates its entry with 0 hours, so activities of 3 and 2
    // hours with the same subject id end as one entry of 5. Keying by the activity's own id keeps
    // two gone subjects apart, though both have an empty record.
    SubjectHours& entry = bySubject[a.SubjectID];
    // Relies on the Preload above, which fills the activity's Subject.
    entry.Subject = *a.Subject;
    entry.Hours += a.Hours;
  }
  std::vector<SubjectHours> list;
  for (auto& [id, entry] : bySubject) list.push_back(std::move(entry));
  sortByLower(list, [](const SubjectHours& s) { return s.Subject.Name; });
  return list;
}

// Adds the coordinator and the minuter to the class's teachers; a role naming no
// teacher aborts, the class staying as stored.
void joinRoleHolders(orm::Class& cls) {
  // The class must already be stored, because the join rows need its id. Nothing is removed here:
  // a teacher replaced in a role is not taken off the class's teachers by this loop.
  for (std::uint64_t id : {cls.CoordinatorID, cls.MinuterID}) {
    if (id == 0) continue;
    orm::Teacher teacher;
    must(orm::currDB.First(teacher, id));
    must(orm::currDB.Model(cls).Association("Teachers").Append(teacher));
  }
}

}  // namespace

void classesHandler(W& w, R& r) {
  PageBudget budget(r);
  ClassesPage page;
  must(orm::currDB.Preload("Teachers").Find(page.Classes));
  budget.Loaded(page.Classes);
  sortByLower(page.Classes, [](const orm::Class& c) { return c.Name; });
  render(w, r, "classes", page);
}

void classesShowHandler(W& w, R& r) {
  ClassShowPage page;
  page.Class = lookup<orm::Class>(r);
  must(orm::currDB.Model(page.Class).Preload("Subjects").Related(page.Teachers, "Teachers"));
  sortByLower(page.Teachers, [](const orm::Teacher& t) { return t.Surname; });
  page.Class.Coordinator = roleHolder(page.Class.CoordinatorID);
  page.Class.Minuter = roleHolder(page.Class.MinuterID);
  page.HoursBySubject = hoursBySubject(page.Class);
  // Summed from the rows shown, so the total agrees with them and includes the hours of activities
  // whose subject is gone.
  for (const SubjectHours& s : page.HoursBySubject) page.WeeklyHours += s.Hours;
  render(w, r, "classes_show", page);
}

void classesAddHandler(W& w, R& r) {
  if (r.Method() == "GET") {
    PageBudget budget(r);
    ClassAddPage page;
    must(orm::currDB.Find(page.Teachers));
    budget.Loaded(page.Teachers);
    page.SubmitUrl = tmpl::URL{"/classes/add"};
    render(w, r, "classes_add_update", page);
  } else if (r.Method() == "POST") {
    orm::Class cls;
    decodeForm(r, cls);
    // Creating comes first because it gives the class the id that joinRoleHolders and the redirect
    // path use.
    must(orm::currDB.Create(cls));
    joinRoleHolders(cls);
    notify(w, r, tr(r, "Added class {1}", {cls.Name}));
    // With 303 the browser fetches the class page by GET, so reloading that page does not post the
    // form again.
    http::Redirect(w, r, classPath(cls), 303);
  }
}

void classesUpdateHandler(W& w, R& r) {
  if (r.Method() == "GET") {
    PageBudget budget(r);
    ClassUpdatePage page;
    page.Class = lookup<orm::Class>(r);
    must(orm::currDB.Find(page.Teachers));
    budget.Loaded(page.Teachers);
    logging::Progressf("Coordinator ID {}", page.Class.CoordinatorID);
    page.SelectedCoordinator = selected(page.Class.CoordinatorID);
    page.SelectedMinuter = selected(page.Class.MinuterID);
    page.Update = true;
    page.SubmitUrl = tmpl::URL{classPath(page.Class) + "/update"};
    page.Version = Version(page.Class);
    render(w, r, "classes_add_update", page);
  } else if (r.Method() == "POST") {
    orm::Class cls;
    const EditedKind kind{tr(r, "This class was deleted meanwhile."),
                          "/classes",
                          tr(r, "All classes"),
                          {{"Name", tr(r, "Name")}}};
    // The class starts empty and is filled in by saveEdited, so it is used only after success. On
    // false the handler stops, with no role holders joined, no notice and no redirect of its own.
    if (!saveEdited(w, r, cls, kind, [](const orm::DB& db, orm::Class& c) { return db.Save(c); }))
      return;
    joinRoleHolders(cls);
    notify(w, r, tr(r, "Saved class {1}", {cls.Name}));
    http::Redirect(w, r, classPath(cls), 303);
  }
}

void classesDeleteHandler(W& w, R& r) {
  // Loaded before the deletion because the notice needs its name. The class's activities are not
  // dealt with here, whereas the bulk deletion can delete or move them.
  auto cls = lookup<orm::Class>(r);
  must(orm::currDB.Delete(cls));
  notify(w, r, tr(r, "Deleted class {1}", {cls.Name}));
  writeJSON(w, DeleteReply{"/classes"});
}

void classesImportHandler(W& w, R& r) {
  importUpload<orm::Class>(w, r, "classes_import", {{std::string(column::Name), "name"}},
                           "/classes", {"class", "classes"});
}

void classesImportPreviewHandler(W& w, R& r) {
  // The column mapping matches the one in classesImportHandler; change both together, or the
  // preview will read a file differently from the import.
  previewUpload<orm::Class>(w, r, "classes_import", {{std::string(column::Name), "name"}});
}

void classesExportHandler(W& w, R& r) { exportNames<orm::Class>(w, r, "classes.csv"); }

}  // namespace api
