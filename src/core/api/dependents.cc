// What depends on a teacher, class or subject: the live activities that would keep
// pointing to it once it is deleted. The delete buttons' scripts ask before they confirm,
// and offer to delete those activities too or to move them to one of the other records
// (a bulk delete of that one record, bulk.cc).
#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"

namespace api {
namespace {

// A record the activities can be moved to.
struct Choice {
  std::uint64_t ID = 0;
  std::string Name;

  static constexpr std::array<base::Alias, 2> JsonKeys{{{"ID", "id"}, {"Name", "name"}}};
};
BOOST_DESCRIBE_STRUCT(Choice, (), (ID, Name))

struct DependentsReply {
  std::int64_t Activities = 0;
  std::int64_t Hours = 0;
  std::string Text;  // one or two sentences for the confirmation, empty when nothing depends
  std::string Bulk;  // where the choice of deleting or moving them is posted
  std::vector<Choice> MoveTo;  // the other live records, by name

  static constexpr std::array<base::Alias, 5> JsonKeys{{{"Activities", "activities"},
                                                        {"Hours", "hours"},
                                                        {"Text", "text"},
                                                        {"Bulk", "bulk"},
                                                        {"MoveTo", "move_to"}}};
};
BOOST_DESCRIBE_STRUCT(DependentsReply, (), (Activities, Hours, Text, Bulk, MoveTo))

std::string displayName(const orm::Teacher& t) { return t.Surname + " " + t.Name; }
template <class T>
std::string displayName(const T& record) {
  return record.Name;
}

// `column` names the activities' key to `owner`, called `name`; `after` says what becomes
// of its activities when they are left; `list` is the kind's list page.
template <class T>
void writeDependents(W& w, R& r, std::string_view column, const T& owner, std::string_view name,
                     std::string after, std::string_view list) {
  std::vector<orm::Activity> activities;
  must(orm::currDB.Where(std::string(column) + " = ?", owner.ID).Find(activities));
  DependentsReply reply;
  reply.Activities = static_cast<std::int64_t>(activities.size());
  for (const orm::Activity& a : activities) reply.Hours += a.Hours;
  if (reply.Activities > 0) {
    reply.Text = tr(r, "{1} has {2} activities", {name, reply.Activities}) + " (" +
                 tr(r, "{1} weekly hours", {reply.Hours}) + "). " + after;
    reply.Bulk = std::string(list) + "/bulk";
    std::vector<T> others;
    must(orm::currDB.Where("id <> ?", owner.ID).Find(others));
    for (const T& other : others) reply.MoveTo.push_back({other.ID, displayName(other)});
    sortByLower(reply.MoveTo, [](const Choice& c) { return c.Name; });
  }
  writeJSON(w, reply);
}

}  // namespace

void teachersDependentsHandler(W& w, R& r) {
  auto teacher = lookup<orm::Teacher>(r);
  writeDependents(w, r, "teacher_id", teacher, teacher.Name + " " + teacher.Surname,
                  tr(r, "They will keep pointing to the deleted teacher."), "/teachers");
}

void classesDependentsHandler(W& w, R& r) {
  auto cls = lookup<orm::Class>(r);
  writeDependents(w, r, "class_id", cls, cls.Name,
                  tr(r, "They will keep pointing to the deleted class."), "/classes");
}

void subjectsDependentsHandler(W& w, R& r) {
  auto subject = lookup<orm::Subject>(r);
  writeDependents(w, r, "subject_id", subject, subject.Name,
                  tr(r, "They will keep pointing to the deleted subject."), "/subjects");
}

}  // namespace api
