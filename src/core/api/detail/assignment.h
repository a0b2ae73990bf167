// What the class and the subject assignments of a teacher share: the JSON request
// {"ids":["3","5"]}, the reply listing what was newly given, and the removal of one
// record from the teacher's list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/handler.h"

namespace api::detail {

// The "ids" of an assignment request body: a JSON object whose key "ids" (in any letter
// case) holds a list of strings; a missing or null "ids" is an empty list.
base::Result<std::vector<std::string>> ParseAssignmentIDs(std::string_view body);

// Gives the teacher of the path "id" every record of `association` ("Classes") named by
// the request's ids that it does not hold yet, through the join table's `joinColumn`
// ("class_id"), and answers with `reply`, whose `elements` and `Id2` list what was given;
// the next page says what was given.
template <class T, class Reply>
void AssignToTeacher(http::ResponseWriter& w, http::Request& r, Reply reply,
                     std::optional<std::vector<T>> Reply::*elements, std::string_view association,
                     std::string_view joinTable, std::string_view joinColumn) {
  auto teacher = lookup<orm::Teacher>(r);
  std::string body = must(r.RequestBody().ReadAll());
  std::vector<std::string> ids = must(ParseAssignmentIDs(body));
  reply.Id1 = teacher.ID;
  std::string names;
  const std::string held = "`" + std::string(joinTable) + "`.`" + std::string(joinColumn) +
                           "` = ? AND `" + std::string(joinTable) + "`.`teacher_id` = ?";
  for (const std::string& id : ids) {
    T record;
    must(find(record, id));
    std::vector<T> holding;
    must(orm::currDB.Model(teacher)
             .Where(held, record.ID, teacher.ID)
             .Related(holding, association));
    if (!holding.empty()) continue;
    T given = record;  // reported as read, whatever the append does to its argument
    must(orm::currDB.Model(teacher).Association(association).Append(record));
    if (!(reply.*elements)) (reply.*elements).emplace();
    if (!reply.Id2) reply.Id2.emplace();
    reply.Id2->push_back(given.ID);
    names += (names.empty() ? "" : ", ") + given.Name;
    (reply.*elements)->push_back(std::move(given));
  }
  if (!names.empty())
    notify(w, r, tr(r, "Given to {1} {2}: {3}", {teacher.Name, teacher.Surname, names}));
  writeJSON(w, reply);
}

// Takes the record of the path variable `var` out of the teacher's `association`; a pair
// that is not joined is no error. The next page says so. Returns both records for any
// further step.
template <class T>
std::pair<orm::Teacher, T> RemoveFromTeacher(http::ResponseWriter& w, http::Request& r,
                                             std::string_view var, std::string_view association) {
  auto teacher = lookup<orm::Teacher>(r);
  auto record = lookup<T>(r, var);
  must(orm::currDB.Model(teacher).Association(association).Delete(record));
  notify(w, r, tr(r, "Taken away from {1} {2}: {3}", {teacher.Name, teacher.Surname, record.Name}));
  return {std::move(teacher), std::move(record)};
}

}  // namespace api::detail
