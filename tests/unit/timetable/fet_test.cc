/*
 * Exercises the .fet reader and writer through round trips and exact error messages. A small
 * school built as text is read, written and read again, and malformed inputs must fail with a
 * precise line and column. The example schools take the same round trip at full size. Timetables
 * are read back against the model that gives meaning to their ids, days, hours and rooms. Last,
 * the external fet-cl program opens a written school and the checker judges the timetable it
 * makes.
 */
#include "timetable/fet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "unit/timetable/checker.h"
#include "unit/timetable/fet_files.h"

namespace {

using timetable::Kind;
using timetable::ReadFet;

// A small school with every list, one lesson split in two, a year with a group and two
// subgroups, a constraint of a known kind and two of a kind the engine does not know.
std::string school(std::string activities = "", std::string constraints = "") {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<fet version="5.41.0">
<Institution_Name>Scuola &amp; Co.</Institution_Name>
<Days_List>
<Number_of_Days>2</Number_of_Days>
<Day><Name>Lun</Name></Day>
<Day><Name>Mar</Name></Day>
</Days_List>
<Hours_List>
<Number_of_Hours>3</Number_of_Hours>
<Hour><Name>08:00</Name></Hour>
<Hour><Name>09:00</Name></Hour>
<Hour><Name>10:00</Name></Hour>
</Hours_List>
<Subjects_List><Subject><Name>Storia</Name></Subject></Subjects_List>
<Teachers_List><Teacher><Name>Rossi</Name></Teacher><Teacher><Name>Bianchi</Name></Teacher></Teachers_List>
<Students_List>
<Year><Name>1</Name><Number_of_Students>20</Number_of_Students>
  <Group><Name>1A</Name><Subgroup><Name>1A-x</Name></Subgroup><Subgroup><Name>1A-y</Name></Subgroup></Group>
</Year>
</Students_List>
<Activities_List>
<Activity><Teacher>Rossi</Teacher><Teacher>Bianchi</Teacher><Subject>Storia</Subject><Students>1A</Students>
<Duration>2</Duration><Total_Duration>3</Total_Duration><Id>1</Id><Activity_Group_Id>1</Activity_Group_Id><Active>true</Active></Activity>
<Activity><Subject>Storia</Subject><Students>1A-x</Students><Students>1A-y</Students>
<Duration>1</Duration><Total_Duration>3</Total_Duration><Id>2</Id><Activity_Group_Id>1</Activity_Group_Id><Active>true</Active></Activity>
)" + activities +
         R"(</Activities_List>
<Rooms_List><Room><Name>Aula 1</Name><Capacity>30</Capacity></Room></Rooms_List>
<Time_Constraints_List>
<ConstraintMinDaysBetweenActivities>
	<Weight_Percentage>95.5</Weight_Percentage>
	<Consecutive_If_Same_Day>true</Consecutive_If_Same_Day>
	<Number_of_Activities>2</Number_of_Activities>
	<Activity_Id>1</Activity_Id>
	<Activity_Id>2</Activity_Id>
	<MinDays>1</MinDays>
	<Active>true</Active>
</ConstraintMinDaysBetweenActivities>
<ConstraintTeacherMaxSpanPerDay><Weight_Percentage>100</Weight_Percentage><Teacher_Name>Rossi</Teacher_Name><Max_Span>3</Max_Span></ConstraintTeacherMaxSpanPerDay>
<ConstraintTeacherMaxSpanPerDay><Weight_Percentage>90</Weight_Percentage><Teacher_Name>Bianchi</Teacher_Name><Max_Span>2</Max_Span></ConstraintTeacherMaxSpanPerDay>
)" + constraints +
         R"(</Time_Constraints_List>
<Space_Constraints_List>
<ConstraintActivityPreferredRoom><Weight_Percentage>100</Weight_Percentage><Activity_Id>2</Activity_Id><Room>Aula 1</Room><Permanently_Locked>false</Permanently_Locked></ConstraintActivityPreferredRoom>
</Space_Constraints_List>
</fet>
)";
}

TEST(ReadFet, ReadsTheSchoolAndKeepsKindsItDoesNotKnow) {
  auto in = ReadFet(school());
  ASSERT_TRUE(in) << in.error().Message();
  const timetable::Model& m = in->model;
  EXPECT_EQ(m.institution, "Scuola & Co.");
  EXPECT_THAT(m.days, testing::ElementsAre("Lun", "Mar"));
  ASSERT_EQ(m.years.size(), 1u);
  ASSERT_EQ(m.years[0].groups.size(), 1u);
  EXPECT_EQ(m.years[0].students, 20);
  EXPECT_EQ(m.years[0].groups[0].subgroups.size(), 2u);
  ASSERT_EQ(m.activities.size(), 2u);
  EXPECT_THAT(m.activities[0].teachers, testing::ElementsAre("Rossi", "Bianchi"));
  EXPECT_TRUE(m.activities[1].teachers.empty());
  EXPECT_THAT(m.activities[1].students, testing::ElementsAre("1A-x", "1A-y"));
  EXPECT_EQ(m.activities[0].duration, 2);

  // Constraints keep the order of the text, time list first: the two of unknown kind sit at 1 and
  // 2, and the room constraint comes last, at 3.
  ASSERT_EQ(m.constraints.size(), 4u);
  EXPECT_EQ(m.constraints[0].kind, Kind::MinDaysBetweenActivities);
  EXPECT_EQ(m.constraints[0].weight, 95.5);
  EXPECT_TRUE(m.constraints[0].flag);
  // These are activity ids as written in the file, not indexes into m.activities, which would be 0
  // and 1.
  EXPECT_THAT(m.constraints[0].activities, testing::ElementsAre(1, 2));
  EXPECT_EQ(m.constraints[0].value, 1);
  EXPECT_EQ(m.constraints[1].kind, Kind::Other);
  EXPECT_EQ(m.constraints[3].kind, Kind::ActivityPreferredRoom);
  EXPECT_EQ(m.constraints[3].room, "Aula 1");
  using Count = std::pair<std::string, int>;
  // Unknown kinds are counted by name, without the Constraint prefix: two elements make one entry
  // with count 2.
  EXPECT_THAT(in->report.otherKinds, testing::ElementsAre(Count{"TeacherMaxSpanPerDay", 2}));

  // Written and read again, nothing is lost, the unknown kinds included.
  std::string written = timetable::WriteFet(m);
  // The body of an unknown constraint must come back with its elements adjacent, as in the source.
  // The value 2 belongs to Bianchi's constraint; Rossi's says 3.
  EXPECT_THAT(written, testing::HasSubstr("<Teacher_Name>Bianchi</Teacher_Name><Max_Span>2"));
  auto again = ReadFet(written);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->model, m);
}

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits or underscores.
struct Bad {
  const char* name;
  std::string text;
  std::string error;
};

class Rejects : public testing::TestWithParam<Bad> {};

TEST_P(Rejects, WithWhereAndWhatWasExpected) {
  auto in = ReadFet(GetParam().text);
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().Message(), GetParam().error);
}

// Left without its closing Activity tag, so that a case can add a second Id or close it. Its 141
// characters put whatever follows at column 142.
const std::string badLesson =
    "<Activity><Subject>Storia</Subject><Duration>1</Duration><Total_Duration>1</Total_Duration>"
    "<Id>3</Id><Activity_Group_Id>0</Activity_Group_Id>";

// Lines and columns count from 1. A bad value is reported where its element starts: in
// UnknownTeacher the Activity tag takes columns 1 to 10, so Teacher is at 11; in
// DurationNotANumber the Subject element takes 25 more, so Duration is at 36. A missing element
// has no place of its own, so NoDuration and MissingField point at column 1, where the parent
// opens. Truncated points at column 12, just past the 11 characters of the last tag.
INSTANTIATE_TEST_SUITE_P(
    ReadFet, Rejects,
    testing::Values(
        Bad{"NotXml", "<fet>\n<Days_List>\n</Day>", "line 3, column 3: expected </Days_List>"},
        Bad{"Truncated", "<fet>\n<Days_List>",
            "line 2, column 12: the text ends inside <Days_List>"},
        Bad{"NotFet", "<school/>", "line 1, column 1: expected <fet>, found <school>"},
        Bad{"UnknownTeacher",
            school(
                "<Activity><Teacher>Verdi</Teacher><Subject>Storia</Subject><Duration>1</Duration>"
                "<Total_Duration>1</Total_Duration><Id>3</Id><Activity_Group_Id>0</"
                "Activity_Group_Id>"
                "</Activity>\n"),
            "line 27, column 11: unknown teacher \"Verdi\""},
        Bad{"NoDuration",
            school("<Activity><Subject>Storia</Subject><Total_Duration>1</Total_Duration><Id>3</Id>"
                   "<Activity_Group_Id>0</Activity_Group_Id></Activity>\n"),
            "line 27, column 1: <Activity> has no <Duration>"},
        Bad{"DurationNotANumber",
            school(
                "<Activity><Subject>Storia</Subject><Duration>due</Duration><Total_Duration>1"
                "</Total_Duration><Id>3</Id><Activity_Group_Id>0</Activity_Group_Id></Activity>\n"),
            "line 27, column 36: expected a whole number in <Duration>, found \"due\""},
        Bad{"SameId", school(badLesson + "<Id>9</Id></Activity>\n"),
            "line 27, column 142: a second <Id> in <Activity>"},
        Bad{"SecondActivityWithId",
            school(badLesson + "</Activity>\n" +
                   "<Activity><Subject>Storia</Subject><Duration>1</Duration>"
                   "<Total_Duration>1</Total_Duration><Id>3</Id>"
                   "<Activity_Group_Id>0</Activity_Group_Id></Activity>\n"),
            "line 28, column 92: a second activity with id 3"},
        Bad{"UnknownActivity",
            school("",
                   "<ConstraintActivityEndsStudentsDay><Weight_Percentage>100</Weight_Percentage>"
                   "<Activity_Id>7</Activity_Id></ConstraintActivityEndsStudentsDay>\n"),
            "line 41, column 78: unknown activity id 7"},
        Bad{"CountDiffers",
            school(
                "",
                "<ConstraintTeacherNotAvailableTimes><Weight_Percentage>100</Weight_Percentage>"
                "<Teacher>Rossi</Teacher><Number_of_Not_Available_Times>2"
                "</Number_of_Not_Available_Times><Not_Available_Time><Day>Lun</Day>"
                "<Hour>08:00</Hour></Not_Available_Time></ConstraintTeacherNotAvailableTimes>\n"),
            "line 41, column 103: <Number_of_Not_Available_Times> says 2 but there are 1 "
            "<Not_Available_Time>"},
        Bad{"UnknownDay",
            school("",
                   "<ConstraintBreakTimes><Weight_Percentage>100</Weight_Percentage>"
                   "<Number_of_Break_Times>1</Number_of_Break_Times><Break_Time><Day>Dom</Day>"
                   "<Hour>08:00</Hour></Break_Time></ConstraintBreakTimes>\n"),
            "line 41, column 125: unknown day \"Dom\""},
        Bad{"WeightOutOfRange",
            school("",
                   "<ConstraintBasicCompulsoryTime><Weight_Percentage>120</Weight_Percentage>"
                   "</ConstraintBasicCompulsoryTime>\n"),
            "line 41, column 32: expected a percentage from 0 to 100 in <Weight_Percentage>, "
            "found \"120\""},
        Bad{"MissingField",
            school("",
                   "<ConstraintTeacherMaxHoursDaily><Weight_Percentage>100</Weight_Percentage>"
                   "<Teacher_Name>Rossi</Teacher_Name></ConstraintTeacherMaxHoursDaily>\n"),
            "line 41, column 1: <ConstraintTeacherMaxHoursDaily> has no <Maximum_Hours_Daily>"},
        Bad{"SpaceKindInTimeList",
            school("",
                   "<ConstraintBasicCompulsorySpace><Weight_Percentage>100</Weight_Percentage>"
                   "</ConstraintBasicCompulsorySpace>\n"),
            "line 41, column 1: <ConstraintBasicCompulsorySpace> belongs in "
            "<Space_Constraints_List>"}),
    [](const auto& info) { return info.param.name; });

// The five Italian schools of the timetabler's examples: read, written and read again
// give the same model, and writing that gives the same text.
TEST(ReadFet, RoundTripsTheItalianSchools) {
  for (const examples::School& s : examples::ItalianSchools()) {
    SCOPED_TRACE(s.path);
    auto in = ReadFet(s.text);
    ASSERT_TRUE(in) << in.error().Message();
    // A floor on what was read: a reader that silently dropped lessons could still pass the round
    // trip below.
    EXPECT_GE(in->model.activities.size(), 479u);
    EXPECT_TRUE(in->report.otherKinds.empty());
    std::string written = timetable::WriteFet(in->model);
    auto again = ReadFet(written);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_TRUE(again->model == in->model);
    // Equal models do not prove equal text, since the writer could vary in ways the reader
    // ignores; this compares the text itself.
    EXPECT_EQ(timetable::WriteFet(again->model), written);
  }
}

TEST(FetTimetable, ReadsWhatItWritesAndRejectsWhatIsNotThere) {
  auto in = ReadFet(school());
  ASSERT_TRUE(in);
  // A placement names the lesson by id, then day and hour by index from 0: lesson 1 starts on Mar
  // at 08:00, lesson 2 on Lun at 10:00 in Aula 1.
  timetable::Timetable t = {{1, {1, 0}, ""}, {2, {0, 2}, "Aula 1"}};
  auto back = timetable::ReadFetTimetable(timetable::WriteFetTimetable(in->model, t), in->model);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, t);

  auto bad = [&](std::string activity) {
    auto r = timetable::ReadFetTimetable(
        "<Activities_Timetable>\n<Activity>" + activity + "</Activity>\n</Activities_Timetable>",
        in->model);
    return r ? std::string("read") : r.error().Message();
  };
  EXPECT_EQ(bad("<Id>5</Id><Day>Lun</Day><Hour>08:00</Hour>"),
            "line 2, column 11: unknown activity id 5");
  EXPECT_EQ(bad("<Id>1</Id><Day>Dom</Day><Hour>08:00</Hour>"),
            "line 2, column 21: unknown day \"Dom\"");
  // Id, Day and Hour take 10, 14 and 18 characters before the room: 11 + 42 = 53.
  EXPECT_EQ(bad("<Id>1</Id><Day>Lun</Day><Hour>08:00</Hour><Room>Aula 9</Room>"),
            "line 2, column 53: unknown room \"Aula 9\"");
  EXPECT_EQ(bad("<Id>1</Id><Hour>08:00</Hour>"),
            "line 2, column 1: <Activity> needs an <Id>, a <Day> and an <Hour>");
}

}  // namespace

namespace {

// The timetabler opens what we write, and the timetable it generates from it reads back
// against our model and passes our checker, with the soft conflicts it reports itself.
TEST(FetCl, OpensWhatIsWrittenAndItsTimetableChecksOut) {
  auto in = ReadFet(examples::ItalianSchools()[0].text);
  ASSERT_TRUE(in);
  // mkdtemp replaces the six X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char folder[] = "/tmp/orvane-fet-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string dir = folder;
  {
    // The enclosing block closes the stream, and so flushes the file, before fet-cl opens it.
    std::ofstream out(dir + "/school.fet", std::ios::binary);
    out << timetable::WriteFet(in->model);
  }
  // Its own limit is not always kept: the wall clock is limited too.
  std::string command = "timeout 300 fet-cl --inputfile=" + dir + "/school.fet --outputdir=" + dir +
                        " --timelimitseconds=240 --htmllevel=0 >" + dir + "/log 2>&1";
  // The timeout command exits with a nonzero status when it has to stop the program, so running
  // out of time fails here as well. The log is read only on failure.
  ASSERT_EQ(std::system(command.c_str()), 0) << examples::readFile(dir + "/log");
  std::string results = dir + "/timetables/school/school_";
  auto table =
      timetable::ReadFetTimetable(examples::readFile(results + "activities.xml"), in->model);
  ASSERT_TRUE(table) << table.error().Message();
  // A partial timetable fails here even if the lessons it does place break no must.
  EXPECT_EQ(table->size(), in->model.activities.size());
  checker::Report r = checker::Check(in->model, *table);
  EXPECT_THAT(r.hard, testing::IsEmpty());
  std::string conflicts = examples::readFile(results + "soft_conflicts.txt");
  std::smatch total;
  // The match points into conflicts, so that text must live in a named variable until the number
  // is taken out.
  ASSERT_TRUE(std::regex_search(conflicts, total, std::regex("Total soft conflicts: ([0-9.]+)\n")));
  EXPECT_NEAR(r.soft, std::stod(total[1].str()), 1e-9);
  // Reached only when no ASSERT failed; otherwise the test has already returned and the folder
  // keeps the log and the results.
  std::filesystem::remove_all(dir);
}

}  // namespace
