// The school's own record. A number that finds no school is no error here: the pages go
// on with an empty school, and saving it creates the record.
#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"

namespace api {
namespace {

struct SchoolShowPage {
  orm::School School;
  std::int64_t NumOfTeachers = 0;
  std::int64_t NumOfSubjects = 0;
  std::int64_t NumOfClasses = 0;
  std::int64_t NumOfActivities = 0;
  std::vector<orm::Issue> Issues;
};
BOOST_DESCRIBE_STRUCT(SchoolShowPage, (),
                      (School, NumOfTeachers, NumOfSubjects, NumOfClasses, NumOfActivities, Issues))

struct SchoolUpdatePage {
  bool Update = true;
  orm::School School;
};
BOOST_DESCRIBE_STRUCT(SchoolUpdatePage, (), (Update, School))

orm::School lookupSchool(const http::Request& r) {
  orm::School school;
  base::Error err = find(school, r.PathValue("id"));
  if (err && !orm::IsRecordNotFound(err)) must(err);
  if (err) school = orm::School{};
  return school;
}

void saveSchool(http::Request& r, orm::School& school) {
  decodeForm(r, school);
  must(orm::currDB.Save(school));
}

}  // namespace

void schoolShowHandler(W& w, R& r) {
  SchoolShowPage page;
  page.School = lookupSchool(r);
  countRecords(page);
  render(w, r, "school_show", page);
}

void schoolUpdateHandler(W& w, R& r) {
  if (r.Method() == "GET") {
    render(w, r, "school_update", SchoolUpdatePage{true, lookupSchool(r)});
  } else if (r.Method() == "POST") {
    orm::School school = lookupSchool(r);
    saveSchool(r, school);
    notify(w, r, tr(r, "Saved the school's details"));
    http::Redirect(w, r, "/school/1", 303);
  }
}

}  // namespace api
