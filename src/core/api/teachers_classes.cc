// Giving classes to a teacher and taking them away, for the browser's scripts; also the
// request parsing both assignment pairs share.
#include <fmt/format.h>
#include <boost/describe.hpp>
#include <boost/json.hpp>

#include "core/api/detail/assignment.h"
#include "core/api/handlers.h"

namespace api {
namespace detail {

// Takes the IDs, as text, from a body such as {"ids":["3","7"]}, giving "3" and "7". An empty
// result is a success: a JSON null, an object without the key and a null list all give it.
base::Result<std::vector<std::string>> ParseAssignmentIDs(std::string_view body) {
  boost::system::error_code ec;
  // With an error code passed in, malformed JSON is reported through ec instead of an exception.
  boost::json::value request = boost::json::parse(body, ec);
  if (ec) return base::Error("assignment request: " + ec.message());
  std::vector<std::string> ids;
  if (request.is_null()) return ids;
  if (!request.is_object()) return base::Error("assignment request: not a JSON object");
  const boost::json::value* list = nullptr;
  // No break, so the last key that matches in any letter case wins: {"ids":["1"],"IDS":["2"]}
  // gives "2".
  for (const auto& [key, value] : request.get_object())
    if (text::ToLower(key) == "ids") list = &value;
  if (!list || list->is_null()) return ids;
  if (!list->is_array()) return base::Error("assignment request: \"ids\" is not a list");
  for (const boost::json::value& id : list->get_array()) {
    // Each element before this one has added one ID, so ids.size() is the index of the bad one:
    // ["4",5] reports element 1.
    if (!id.is_string())
      return base::Error(
          fmt::format("assignment request: element {} of \"ids\" is not a string", ids.size()));
    ids.emplace_back(id.get_string());
  }
  return ids;
}

}  // namespace detail

namespace {

struct ClassesAssigned {
  std::optional<std::vector<orm::Class>> Classes;
  std::string Name1 = "teachers";
  std::string Name2 = "classes";
  std::uint64_t Id1 = 0;
  std::optional<std::vector<std::uint64_t>> Id2;

  // The records go out as "elements", the key SubjectsAssigned uses too, so both replies have the
  // same shape.
  static constexpr std::array<base::Alias, 5> JsonKeys{{{"Classes", "elements"},
                                                        {"Name1", "name1"},
                                                        {"Name2", "name2"},
                                                        {"Id1", "id1"},
                                                        {"Id2", "id2"}}};
};
BOOST_DESCRIBE_STRUCT(ClassesAssigned, (), (Classes, Name1, Name2, Id1, Id2))

}  // namespace

void teacherClassesAdd(W& w, R& r) {
  detail::AssignToTeacher(w, r, ClassesAssigned{}, &ClassesAssigned::Classes, "Classes",
                          "teacher_classes", "class_id");
}

// A teacher that leaves a class also gives up its roles there.
void teachersClassesDelete(W& w, R& r) {
  auto [teacher, cls] = detail::RemoveFromTeacher<orm::Class>(w, r, "class_id", "Classes");
  if (cls.CoordinatorID == teacher.ID) {
    cls.CoordinatorID = 0;
    must(orm::currDB.Save(cls));
  }
  // A teacher with both roles causes two saves: for teacher 7 the first stores CoordinatorID 0,
  // the second MinuterID 0 as well.
  if (cls.MinuterID == teacher.ID) {
    cls.MinuterID = 0;
    must(orm::currDB.Save(cls));
  }
}

}  // namespace api
