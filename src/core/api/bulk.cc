// Bulk changes from the list pages: the chosen activities deleted, given to another
// teacher or class, or set to other hours; the chosen classes, subjects or teachers
// deleted, with their activities deleted too, moved to another record, or left. A post
// without "confirmed" asks first: a script gets the question as JSON, a plain form post
// the confirmation page; the confirmed post makes the change in one transaction and goes
// back to the list, which says in one line what was done.
//
// Posted fields: "ids" (one per chosen record), "action" (activities: delete, teacher,
// class or hours), "teacher_id", "class_id", "hours", "dependents" (leave, delete or
// move), "to" (the record the dependents move to), "back" (the list's address, to return
// to with its search) and "confirmed".
#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"
#include "orm/bulk.h"

namespace api {
namespace {

// What a script asks before a bulk change: whether it can be made and the question that
// names its count and consequences (or why it cannot be made).
struct BulkPreviewReply {
  bool Ok = false;
  std::int64_t Count = 0;
  std::string Text;

  static constexpr std::array<base::Alias, 3> JsonKeys{
      {{"Ok", "ok"}, {"Count", "count"}, {"Text", "text"}}};
};
BOOST_DESCRIBE_STRUCT(BulkPreviewReply, (), (Ok, Count, Text))

// A posted field carried over to the confirmation's own post.
struct HiddenField {
  std::string Name;
  std::string Value;
};
BOOST_DESCRIBE_STRUCT(HiddenField, (), (Name, Value))

struct BulkConfirmPage {
  std::string Question;
  bool Ok = false;  // false: the page says why nothing can be done
  tmpl::URL SubmitUrl;
  std::vector<HiddenField> Fields;
  tmpl::URL Back;
};
BOOST_DESCRIBE_STRUCT(BulkConfirmPage, (), (Question, Ok, SubmitUrl, Fields, Back))

// The posted ids; one that is not a record number makes the choice name a gone record.
struct Chosen {
  std::vector<std::uint64_t> IDs;
  bool Malformed = false;
};

Chosen chosen(const http::Values& form) {
  Chosen c;
  for (const std::string& text : form.All("ids")) {
    if (std::optional<std::uint64_t> id = parseID(text)) {
      c.IDs.push_back(*id);
    } else {
      c.Malformed = true;
    }
  }
  return c;
}

std::uint64_t idField(const http::Values& form, std::string_view key) {
  return parseID(form.Get(key)).value_or(0);
}

// Where to go back to: the list, or the list with its search and filters.
std::string backTo(const http::Values& form, std::string_view list) {
  std::string back = form.Get("back");
  if (back == list || (back.starts_with(list) && back[list.size()] == '?')) return back;
  return std::string(list);
}

std::string refusalText(R& r, orm::BulkRefusal refused) {
  using B = orm::BulkRefusal;
  switch (refused) {
    case B::None:
      return "";
    case B::NothingChosen:
      return tr(r, "No row was chosen.");
    case B::Gone:
      return tr(r, "Some of the chosen rows no longer exist: reload the page and choose again.");
    case B::TargetGone:
      return tr(r, "The record to move them to does not exist.");
    case B::TargetDeleted:
      return tr(r, "The record to move them to is one of those being deleted.");
    case B::HoursOutOfRange:
      return tr(r, "The hours must be a whole number from 0 to {1}.", {orm::kMaxWeeklyHours});
  }
  return "";
}

std::string teacherName(std::uint64_t id) {
  orm::Teacher t;
  if (id == 0 || orm::currDB.First(t, id)) return "";
  return t.Name + " " + t.Surname;
}

template <class T>
std::string recordName(std::uint64_t id) {
  if constexpr (std::is_same_v<T, orm::Teacher>) {
    return teacherName(id);
  } else {
    T record;
    if (orm::currDB.First(record, id)) return "";
    return record.Name;
  }
}

// The sentence that ends a question or an outcome: how many teachers' hours, classes and
// subjects the change recomputes (or recomputed).
std::string hoursSentence(R& r, const orm::BulkOutcome& o, bool done) {
  if (o.Teachers.empty()) return "";
  const auto n = static_cast<std::int64_t>(o.Teachers.size());
  if (done) return " " + tr(r, "Recomputed the hours of {1} teachers.", {n});
  return " " +
         tr(r, "Their teachers' hours, classes and subjects are recomputed: {1} teachers.", {n});
}

// A bulk change as the handlers see it: what to preview and what to run, and the words
// for the question and the outcome.
struct Change {
  std::function<base::Result<orm::BulkOutcome>()> Preview;
  std::function<base::Result<orm::BulkOutcome>()> Run;
  std::function<std::string(const orm::BulkOutcome&)> Question;
  std::function<std::string(const orm::BulkOutcome&)> Done;
};

// Answers the post of `change`: the question, or the change and its outcome.
void answer(W& w, R& r, std::string_view list, const Change& change, bool malformed) {
  const http::Values& form = r.PostForm();
  const std::string back = backTo(form, list);
  orm::BulkOutcome preview = must(change.Preview());
  if (malformed) preview.Refused = orm::BulkRefusal::Gone;
  const bool ok = preview.Refused == orm::BulkRefusal::None;
  const std::string question = ok ? change.Question(preview) : refusalText(r, preview.Refused);

  if (form.Get("confirmed") != "1") {
    if (r.Header().Get("Accept").find("application/json") != std::string::npos)
      return writeJSON(w,
                       BulkPreviewReply{ok, static_cast<std::int64_t>(preview.Records), question});
    BulkConfirmPage page{question, ok, tmpl::URL{r.Path()}, {}, tmpl::URL{back}};
    for (const auto& [key, values] : form.Entries())
      if (key != "confirmed")
        for (const std::string& v : values) page.Fields.push_back({key, v});
    page.Fields.push_back({"confirmed", "1"});
    return render(w, r, "bulk_confirm", page);
  }
  if (!ok) {
    notify(w, r, tr(r, "Nothing was changed.") + " " + question);
    return http::Redirect(w, r, back, 303);
  }
  base::Result<orm::BulkOutcome> done = change.Run();
  if (!done) {
    // Changed between the question and the answer: say why, as the question would have.
    base::Result<orm::BulkOutcome> again = change.Preview();
    if (!again || again->Refused == orm::BulkRefusal::None) must(done.error());
    notify(w, r, tr(r, "Nothing was changed.") + " " + refusalText(r, again->Refused));
    return http::Redirect(w, r, back, 303);
  }
  notify(w, r, change.Done(*done));
  http::Redirect(w, r, back, 303);
}

orm::Dependents dependentsOf(const http::Values& form) {
  orm::Dependents d;
  const std::string what = form.Get("dependents");
  if (what == "delete") d.What = orm::Dependents::Delete;
  if (what == "move") d.What = orm::Dependents::Move;
  d.To = idField(form, "to");
  return d;
}

// The words of deleting classes, subjects or teachers: the question ("Delete 3 classes?")
// and the outcome ("Deleted 3 classes."), for a count.
struct OwnerWords {
  std::string (*Delete)(R& r, std::int64_t count);
  std::string (*Deleted)(R& r, std::int64_t count);
};

template <class Owner>
void deleteOwners(W& w, R& r, std::string_view list, OwnerWords words) {
  const http::Values& form = postedForm(r);
  Chosen c = chosen(form);
  const orm::Dependents dependents = dependentsOf(form);
  const std::string target =
      dependents.What == orm::Dependents::Move ? recordName<Owner>(dependents.To) : "";
  auto activities = [&](const orm::BulkOutcome& o, bool done) -> std::string {
    if (o.Activities == 0) return "";
    const auto n = static_cast<std::int64_t>(o.Activities);
    std::string s = " " + tr(r, "They have {1} activities", {n}) + " (" +
                    tr(r, "{1} weekly hours", {o.Hours}) + ").";
    switch (dependents.What) {
      case orm::Dependents::Delete:
        s += " " + (done ? tr(r, "Their activities were deleted too.")
                         : tr(r, "Their activities are deleted too."));
        break;
      case orm::Dependents::Move:
        if (target.empty() && std::is_same_v<Owner, orm::Teacher>) {
          s += " " + (done ? tr(r, "Their activities were left without a teacher.")
                           : tr(r, "Their activities are left without a teacher."));
        } else {
          s += " " + (done ? tr(r, "Their activities were moved to {1}.", {target})
                           : tr(r, "Their activities move to {1}.", {target}));
        }
        break;
      case orm::Dependents::Leave:
        s += " " + tr(r, "Their activities keep pointing to the deleted records.");
        break;
    }
    return s + hoursSentence(r, o, done);
  };
  Change change{
      [&] { return orm::PreviewDelete<Owner>(orm::currDB, c.IDs, dependents); },
      [&] { return orm::DeleteWithDependents<Owner>(orm::currDB, c.IDs, dependents); },
      [&](const orm::BulkOutcome& o) {
        return words.Delete(r, static_cast<std::int64_t>(o.Records)) + activities(o, false);
      },
      [&](const orm::BulkOutcome& o) {
        return words.Deleted(r, static_cast<std::int64_t>(o.Records)) + activities(o, true);
      }};
  answer(w, r, list, change, c.Malformed);
}

}  // namespace

void activitiesBulkHandler(W& w, R& r) {
  const http::Values& form = postedForm(r);
  Chosen c = chosen(form);
  orm::ActivityChange change;
  const std::string action = form.Get("action");
  std::string target;
  bool hoursValid = true;
  if (action == "teacher") {
    change.What = orm::ActivityChange::MoveToTeacher;
    change.To = idField(form, "teacher_id");
    target = teacherName(change.To);
  } else if (action == "class") {
    change.What = orm::ActivityChange::MoveToClass;
    change.To = idField(form, "class_id");
    target = recordName<orm::Class>(change.To);
  } else if (action == "hours") {
    change.What = orm::ActivityChange::SetHours;
    std::optional<std::int64_t> hours = weeklyHours(form.Get("hours"));
    hoursValid = hours.has_value();
    change.Hours = hours.value_or(0);
  }
  auto n = [](const orm::BulkOutcome& o) { return static_cast<std::int64_t>(o.Records); };
  auto hoursOf = [&](const orm::BulkOutcome& o) {
    return " " + tr(r, "They have {1} weekly hours in all.", {o.Hours}) +
           hoursSentence(r, o, false);
  };
  Change bulk{
      [&]() -> base::Result<orm::BulkOutcome> {
        auto preview = orm::PreviewActivities(orm::currDB, c.IDs, change);
        if (preview && !hoursValid && preview->Refused == orm::BulkRefusal::None)
          preview->Refused = orm::BulkRefusal::HoursOutOfRange;
        return preview;
      },
      [&] { return orm::ChangeActivities(orm::currDB, c.IDs, change); },
      [&](const orm::BulkOutcome& o) {
        switch (change.What) {
          case orm::ActivityChange::Delete:
            return tr(r, "Delete {1} activities?", {n(o)}) + hoursOf(o);
          case orm::ActivityChange::MoveToTeacher:
            if (change.To == 0)
              return tr(r, "Take the teacher away from {1} activities?", {n(o)}) + hoursOf(o);
            return tr(r, "Give {1} activities to {2}?", {n(o), target}) + hoursOf(o);
          case orm::ActivityChange::MoveToClass:
            return tr(r, "Move {1} activities to the class {2}?", {n(o), target}) + hoursOf(o);
          case orm::ActivityChange::SetHours:
            return tr(r, "Set the weekly hours of {1} activities to {2}?", {n(o), change.Hours}) +
                   hoursOf(o);
        }
        return std::string();
      },
      [&](const orm::BulkOutcome& o) {
        std::string s;
        switch (change.What) {
          case orm::ActivityChange::Delete:
            s = tr(r, "Deleted {1} activities.", {n(o)});
            break;
          case orm::ActivityChange::MoveToTeacher:
            s = change.To == 0 ? tr(r, "Took the teacher away from {1} activities.", {n(o)})
                               : tr(r, "Gave {1} activities to {2}.", {n(o), target});
            break;
          case orm::ActivityChange::MoveToClass:
            s = tr(r, "Moved {1} activities to the class {2}.", {n(o), target});
            break;
          case orm::ActivityChange::SetHours:
            s = tr(r, "Set the weekly hours of {1} activities to {2}.", {n(o), change.Hours});
            break;
        }
        return s + hoursSentence(r, o, true);
      }};
  answer(w, r, "/activities", bulk, c.Malformed);
}

void classesBulkHandler(W& w, R& r) {
  deleteOwners<orm::Class>(
      w, r, "/classes",
      {[](R& r, std::int64_t n) { return tr(r, "Delete {1} classes?", {n}); },
       [](R& r, std::int64_t n) { return tr(r, "Deleted {1} classes.", {n}); }});
}

void subjectsBulkHandler(W& w, R& r) {
  deleteOwners<orm::Subject>(
      w, r, "/subjects",
      {[](R& r, std::int64_t n) { return tr(r, "Delete {1} subjects?", {n}); },
       [](R& r, std::int64_t n) { return tr(r, "Deleted {1} subjects.", {n}); }});
}

void teachersBulkHandler(W& w, R& r) {
  deleteOwners<orm::Teacher>(
      w, r, "/teachers",
      {[](R& r, std::int64_t n) { return tr(r, "Delete {1} teachers?", {n}); },
       [](R& r, std::int64_t n) { return tr(r, "Deleted {1} teachers.", {n}); }});
}

}  // namespace api
