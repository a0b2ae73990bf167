// What depends on a teacher or a class: the live activities that would keep pointing to
// it once it is deleted. The delete buttons' scripts ask before they confirm.
#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"

namespace api {
namespace {

struct DependentsReply {
  std::int64_t Activities = 0;
  std::int64_t Hours = 0;
  std::string Text;  // one or two sentences for the confirmation, empty when nothing depends

  static constexpr std::array<base::Alias, 3> JsonKeys{
      {{"Activities", "activities"}, {"Hours", "hours"}, {"Text", "text"}}};
};
BOOST_DESCRIBE_STRUCT(DependentsReply, (), (Activities, Hours, Text))

// `column` names the activities' key to the record called `name`; `after` says what
// becomes of its activities.
void writeDependents(W& w, R& r, std::string_view column, std::uint64_t id, std::string_view name,
                     std::string after) {
  std::vector<orm::Activity> activities;
  must(orm::currDB.Where(std::string(column) + " = ?", id).Find(activities));
  DependentsReply reply;
  reply.Activities = static_cast<std::int64_t>(activities.size());
  for (const orm::Activity& a : activities) reply.Hours += a.Hours;
  if (reply.Activities > 0)
    reply.Text = tr(r, "{1} has {2} activities", {name, reply.Activities}) + " (" +
                 tr(r, "{1} weekly hours", {reply.Hours}) + "). " + after;
  writeJSON(w, reply);
}

}  // namespace

void teachersDependentsHandler(W& w, R& r) {
  auto teacher = lookup<orm::Teacher>(r);
  writeDependents(w, r, "teacher_id", teacher.ID, teacher.Name + " " + teacher.Surname,
                  tr(r, "They will keep pointing to the deleted teacher."));
}

void classesDependentsHandler(W& w, R& r) {
  auto cls = lookup<orm::Class>(r);
  writeDependents(w, r, "class_id", cls.ID, cls.Name,
                  tr(r, "They will keep pointing to the deleted class."));
}

}  // namespace api
