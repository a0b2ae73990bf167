// What the relations of the school's records look like from outside: JSON, templates and
// forms see a belongs-to record not loaded as its empty form, a list not loaded as
// absent, a loaded empty list as empty, and copies of records never share changes.
#include <sstream>

#include <gtest/gtest.h>

#include "lib/form/form.h"
#include "lib/json/json.h"
#include "lib/tmpl/tmpl.h"
#include "orm/entities.h"

namespace {

// The whole JSON of a default Teacher, in member order. A member added to the described Teacher
// has to be added here and in the coordinator text below.
const std::string kEmptyTeacher =
    R"({"ID":0,"CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z",)"
    R"("DeletedAt":null,"Name":"","Surname":"","Username":"","Password":"","Email":"",)"
    R"("TelephoneNumber":"","Classes":null,"Subjects":null,"Activities":null,)"
    R"("Departments":null,"Issues":null,"Hours":0,"CurrHours":0,"TheBossId":0})";

// A class whose coordinator was loaded (with its classes loaded and empty) and whose
// minuter and teachers were not.
orm::Class classWithCoordinator() {
  orm::Class c;
  c.ID = 3;
  c.Name = "1A";
  c.CoordinatorID = 5;
  orm::Teacher t;
  t.ID = 5;
  t.Name = "Anna";
  // Makes the list present but empty, so it is written as [], while Subjects, left alone, is
  // written as null.
  t.Classes.emplace();
  c.Coordinator = t;
  return c;
}

TEST(EntitiesTest, JsonOfFilledEmptyAndAbsentRelations) {
  const orm::Class c = classWithCoordinator();
  const std::string coordinator =
      R"({"ID":5,"CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z",)"
      R"("DeletedAt":null,"Name":"Anna","Surname":"","Username":"","Password":"","Email":"",)"
      R"("TelephoneNumber":"","Classes":[],"Subjects":null,"Activities":null,)"
      R"("Departments":null,"Issues":null,"Hours":0,"CurrHours":0,"TheBossId":0})";
  EXPECT_EQ(json::Marshal(c),
            R"({"ID":3,"CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z",)"
            R"("DeletedAt":null,"Name":"1A","CoordinatorID":5,"MinuterID":0,"Coordinator":)" +
                coordinator + R"(,"Minuter":)" + kEmptyTeacher +
                R"(,"Teachers":null,"Students":null})");

  orm::Activity a;
  a.Class = c;
  // Writes into a subject that was never assigned; only the name changes, so its ID is still
  // written as 0.
  a.Subject.Mutable().Name = "Storia";
  const std::string json = json::Marshal(a);
  // The activity was given no teacher, and the full empty record is expected here instead of null.
  EXPECT_NE(json.find(R"("Teacher":)" + kEmptyTeacher), std::string::npos) << json;
  EXPECT_NE(json.find(R"("Coordinator":)" + coordinator), std::string::npos) << json;
  EXPECT_NE(json.find(R"("Subject":{"ID":0,)"), std::string::npos) << json;
  // The closing brace is part of the search text, so this also pins Teachers as the last member of
  // a subject.
  EXPECT_NE(json.find(R"("Name":"Storia","DepartmentId":0,"TeacherID":0,"Teachers":null})"),
            std::string::npos)
      << json;

  orm::Student s;
  // A student's class behaves differently from the relations above: unset it is null, not an empty
  // class, and once assigned it is written in full.
  EXPECT_NE(json::Marshal(s).find(R"("Class":null})"), std::string::npos);
  s.Class = c;
  EXPECT_NE(json::Marshal(s).find(R"("Class":{"ID":3,)"), std::string::npos);
}

TEST(EntitiesTest, TemplatesSeeTheSameValues) {
  orm::Activity a;
  a.Class = classWithCoordinator();
  a.Subject.Mutable().Name = "Storia";
  a.Subject.Mutable().ID = 9;
  struct Case {
    std::string text, want;
  };
  // An unloaded record is true in an if and prints its zero fields, while an absent list is false
  // and prints nothing, which leaves the two bare spaces in "0  ". Output is HTML-escaped, so +
  // becomes &#43; and <nil> becomes &lt;nil&gt;.
  const Case cases[] = {
      {"{{.Class.Coordinator.Name}} {{.Class.Coordinator.ID}}", "Anna 5"},
      {"[{{.Class.Minuter.Name}}] {{.Class.Minuter.ID}} {{.Teacher.ID}}", "[] 0 0"},
      {"{{len .Class.Coordinator.Classes}} {{.Class.Coordinator.Subjects}} {{.Class.Teachers}}",
       "0  "},
      {"{{if .Class.Minuter}}record{{end}} {{if .Class.Minuter.Classes}}x{{else}}absent{{end}}",
       "record absent"},
      {"{{with .Teacher}}{{.RecordBase.ID}}{{.Credential.Name}}|{{end}}", "0|"},
      {"{{.Subject}}", "{9 0001-01-01 00:00:00 &#43;0000 UTC 0001-01-01 00:00:00 &#43;0000 UTC "
                       "&lt;nil&gt; Storia 0 0 &lt;nil&gt;}"},
  };
  for (const Case& c : cases) {
    tmpl::Set set;
    // Parse and Execute return an error that converts to false on success, hence the inverted
    // assertions.
    ASSERT_FALSE(set.Parse("t", c.text)) << c.text;
    std::ostringstream out;
    EXPECT_FALSE(set.Execute(out, "t", tmpl::Value(a))) << c.text;
    EXPECT_EQ(out.str(), c.want) << c.text;
  }
}

TEST(EntitiesTest, FormsFillNestedRecords) {
  orm::Class c;
  // Dotted keys walk through relations and lists. "Minuter.Classes.0.Name" fills a minuter not
  // loaded before, makes its list present and creates element 0; the minuter's own name stays
  // empty.
  ASSERT_FALSE(form::Decode(c, {{"Coordinator.Name", "Anna"}, {"Minuter.Classes.0.Name", "1B"}}));
  EXPECT_EQ(c.Coordinator->Name, "Anna");
  ASSERT_TRUE(c.Minuter->Classes && c.Minuter->Classes->size() == 1);
  EXPECT_EQ(c.Minuter->Classes->front().Name, "1B");
  EXPECT_EQ(c.Minuter->Name, "");
}

TEST(EntitiesTest, CopiesAreIndependent) {
  orm::Class original = classWithCoordinator();
  orm::Class copy = original;
  copy.Coordinator.Mutable().Name = "Bruno";
  // The minuter is unset in both records, so this also shows that writing to one does not change
  // the empty form the other gives.
  copy.Minuter.Mutable().Name = "Carla";
  EXPECT_EQ(original.Coordinator->Name, "Anna");
  EXPECT_EQ(original.Minuter->Name, "");
  EXPECT_EQ(copy.Coordinator->Name, "Bruno");
  EXPECT_EQ(copy.Minuter->Name, "Carla");

  orm::Activity a;
  a.Class = original;
  orm::Activity b = a;
  // The change is two relations deep. The class in a and the original both keep coordinator 5, so
  // nested records have to be separated as well as the outer one.
  b.Class.Mutable().Coordinator.Mutable().ID = 6;
  EXPECT_EQ(b.Class->Coordinator->ID, 6u);
  EXPECT_EQ(a.Class->Coordinator->ID, 5u);
  EXPECT_EQ(original.Coordinator->ID, 5u);
}

}  // namespace
