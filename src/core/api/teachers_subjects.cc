// Giving subjects to a teacher and taking them away, for the browser's scripts.
#include <boost/describe.hpp>

#include "core/api/detail/assignment.h"
#include "core/api/handlers.h"

namespace api {
namespace {

struct SubjectsAssigned {
  std::optional<std::vector<orm::Subject>> Subjects;
  std::string Name1 = "teachers";
  std::string Name2 = "subjects";
  std::uint64_t Id1 = 0;
  std::optional<std::vector<std::uint64_t>> Id2;

  // The keys are the same as in the reply for classes; the values of name1 and name2 tell the two
  // apart.
  static constexpr std::array<base::Alias, 5> JsonKeys{{{"Subjects", "elements"},
                                                        {"Name1", "name1"},
                                                        {"Name2", "name2"},
                                                        {"Id1", "id1"},
                                                        {"Id2", "id2"}}};
};
BOOST_DESCRIBE_STRUCT(SubjectsAssigned, (), (Subjects, Name1, Name2, Id1, Id2))

}  // namespace

// The member pointer tells the shared AssignToTeacher which field of the reply is the list of
// subjects; the strings name the relation, its table and its column.
void teacherSubjectsAdd(W& w, R& r) {
  detail::AssignToTeacher(w, r, SubjectsAssigned{}, &SubjectsAssigned::Subjects, "Subjects",
                          "teacher_subjects", "subject_id");
}

// Nothing is left to do with the returned teacher and subject, where the class counterpart still
// clears the teacher's roles.
void teachersSubjectsDelete(W& w, R& r) {
  (void)detail::RemoveFromTeacher<orm::Subject>(w, r, "subject_id", "Subjects");
}

}  // namespace api
