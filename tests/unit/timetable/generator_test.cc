/*
 * Runs the generator on a tiny school and judges its timetables with a checker that shares no code
 * with it. Helpers build the school and its constraints as .fet text, which is read into a model
 * and handed to the generator. One set of cases sets a must against preferences and compares the
 * results with and without the must. Single tests cover a busier week, repeatability, cancelling
 * and locked lessons. The last cases are schools that cannot work, where the whole explanation
 * returned in place of a timetable is compared.
 */
#include "timetable/generator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "timetable/fet.h"
#include "unit/timetable/checker.h"

namespace {

using timetable::Generate;
using timetable::Options;

// Three days of four hours; Rossi teaches 1A two lessons of Storia (ids 1 and 2), Bianchi
// teaches 1B one of Mate (id 3, tagged "lab"); two rooms. `more` adds lessons.
std::string school(const std::string& constraints, const std::string& more = "") {
  // Three days of four hours give the 12 periods that the overload cases count against. Lessons 1
  // and 2 share activity group 1 and a total duration of 2, so they are two parts of one split
  // lesson; lesson 3 stands alone. Added lessons need ids other than 1, 2 and 3, since the reader
  // rejects a second activity with the same id. The constraints land between the two tags of the
  // time list, which the room helper relies on.
  return R"(<fet version="5.41.0">
<Days_List><Number_of_Days>3</Number_of_Days>
<Day><Name>Lun</Name></Day><Day><Name>Mar</Name></Day><Day><Name>Mer</Name></Day></Days_List>
<Hours_List><Number_of_Hours>4</Number_of_Hours>
<Hour><Name>08</Name></Hour><Hour><Name>09</Name></Hour><Hour><Name>10</Name></Hour><Hour><Name>11</Name></Hour></Hours_List>
<Subjects_List><Subject><Name>Storia</Name></Subject><Subject><Name>Mate</Name></Subject></Subjects_List>
<Activity_Tags_List><Activity_Tag><Name>lab</Name></Activity_Tag></Activity_Tags_List>
<Teachers_List><Teacher><Name>Rossi</Name></Teacher><Teacher><Name>Bianchi</Name></Teacher></Teachers_List>
<Students_List><Year><Name>1A</Name></Year><Year><Name>1B</Name></Year></Students_List>
<Activities_List>
<Activity><Teacher>Rossi</Teacher><Subject>Storia</Subject><Students>1A</Students><Duration>1</Duration><Total_Duration>2</Total_Duration><Id>1</Id><Activity_Group_Id>1</Activity_Group_Id></Activity>
<Activity><Teacher>Rossi</Teacher><Subject>Storia</Subject><Students>1A</Students><Duration>1</Duration><Total_Duration>2</Total_Duration><Id>2</Id><Activity_Group_Id>1</Activity_Group_Id></Activity>
<Activity><Teacher>Bianchi</Teacher><Subject>Mate</Subject><Activity_Tag>lab</Activity_Tag><Students>1B</Students><Duration>1</Duration><Total_Duration>1</Total_Duration><Id>3</Id><Activity_Group_Id>0</Activity_Group_Id></Activity>
)" + more +
         R"(</Activities_List>
<Rooms_List><Room><Name>Aula</Name></Room><Room><Name>Lab</Name></Room></Rooms_List>
<Time_Constraints_List>)" +
         constraints + R"(</Time_Constraints_List>
<Space_Constraints_List></Space_Constraints_List>
</fet>)";
}

// The constraint element `kind` holding `body`, of `weight`.
std::string constraint(const std::string& kind, const std::string& body, int weight = 100) {
  // The kind is the element name without its Constraint prefix. Leaving out the weight gives 100,
  // a must; a preference has to pass a lower one.
  return "<Constraint" + kind + "><Weight_Percentage>" + std::to_string(weight) +
         "</Weight_Percentage>" + body + "</Constraint" + kind + ">\n";
}

// A preference of 90% that lesson `id` start at `day` `hour`.
std::string prefer(int id, const std::string& day, const std::string& hour) {
  // Breaking one of these once costs 0.9, the 90% as a fraction, which is where the 0.9 in the
  // cancelling test comes from.
  return constraint("ActivityPreferredStartingTime",
                    "<Activity_Id>" + std::to_string(id) + "</Activity_Id><Preferred_Day>" + day +
                        "</Preferred_Day><Preferred_Hour>" + hour +
                        "</Preferred_Hour><Permanently_Locked>false</Permanently_Locked>",
                    90);
}

// The count is fixed at 1 to match the single entry; a second entry would need a count of 2, since
// the reader compares such counts with what follows.
std::string startingTimes(const std::string& day, const std::string& hour) {
  return "<Number_of_Preferred_Starting_Times>1</Number_of_Preferred_Starting_Times>"
         "<Preferred_Starting_Time><Preferred_Starting_Day>" +
         day + "</Preferred_Starting_Day><Preferred_Starting_Hour>" + hour +
         "</Preferred_Starting_Hour></Preferred_Starting_Time>";
}

std::string timeSlots(const std::string& day, const std::string& hour) {
  return "<Number_of_Preferred_Time_Slots>1</Number_of_Preferred_Time_Slots><Preferred_Time_Slot>"
         "<Preferred_Day>" +
         day + "</Preferred_Day><Preferred_Hour>" + hour +
         "</Preferred_Hour></Preferred_Time_Slot>";
}

// For kinds whose entries hold plain Day and Hour elements. The caller names both the count and
// the entry, since they differ by kind: Number_of_Break_Times goes with Break_Time,
// Number_of_Not_Available_Times with Not_Available_Time.
std::string times(const std::string& count, const std::string& item, const std::string& day,
                  const std::string& hour) {
  return "<" + count + ">1</" + count + "><" + item + "><Day>" + day + "</Day><Hour>" + hour +
         "</Hour></" + item + ">";
}

const std::string filters = "<Teacher_Name></Teacher_Name><Students_Name></Students_Name>";

// Throws instead of asserting, because the ASSERT macros work only in functions that return void.
// A mistake in a case's text thus fails its test with the reader's own message.
timetable::Model read(const std::string& text) {
  auto in = timetable::ReadFet(text);
  if (!in) throw std::runtime_error(in.error().Message());
  return in->model;
}

// One thread, a fixed seed and a step limit keep a case repeatable; the 30 seconds are a ceiling
// on time. An error from Generate throws, so this suits only schools it accepts; the Explains
// cases call Generate directly.
timetable::Outcome generate(const timetable::Model& m, std::uint64_t seed = 1) {
  Options o{.seconds = 30, .seed = seed, .threads = 1, .maxSteps = 20000};
  auto out = Generate(m, o);
  if (!out) throw std::runtime_error(out.error().Message());
  return *out;
}

// A space constraint among the time ones: a file may hold more than one list of each.
std::string room(const std::string& kind, const std::string& body) {
  // The text closes the time list that school has opened, adds a space list, then opens a second
  // time list for the closing tag still to come. The result can therefore be joined with time
  // constraints before or after it. No weight is passed on, so the constraint is a must.
  return "</Time_Constraints_List><Space_Constraints_List>" + constraint(kind, body) +
         "</Space_Constraints_List><Time_Constraints_List>";
}

const std::string lab =
    "<Number_of_Preferred_Rooms>1</Number_of_Preferred_Rooms><Preferred_Room>Lab</Preferred_Room>";
// Lesson 3 would rather be in Aula.
const std::string preferAula = "</Time_Constraints_List><Space_Constraints_List>" +
                               constraint("ActivityPreferredRoom",
                                          "<Activity_Id>3</Activity_Id><Room>Aula</"
                                          "Room><Permanently_Locked>false</Permanently_Locked>",
                                          90) +
                               "</Space_Constraints_List><Time_Constraints_List>";

struct MustCase {
  const char* name;
  std::string must;        // a constraint of weight 100
  std::string preference;  // preferences that the must contradicts
};

class MustBeatsPreference : public testing::TestWithParam<MustCase> {};

// Without the must, the generator follows the preferences and the checker finds the must
// broken; with it, the must holds and the preference gives way.
TEST_P(MustBeatsPreference, AndFailsWithoutIt) {
  const MustCase& c = GetParam();
  timetable::Model with = read(school(c.must + c.preference));
  // Both schools have the same lessons, so a timetable made for one can be checked against the
  // other.
  timetable::Model without = read(school(c.preference));

  timetable::Outcome free = generate(without);
  EXPECT_EQ(free.hardBroken, 0);
  // The timetable comes from the school without the must but is judged against the model with it.
  // If nothing were broken here, the preference would not contradict the must and the second half
  // would prove nothing. In TeacherMaxHoursDaily, lessons 1 and 2 go to Lun 08 and 09: two hours
  // against a limit of one.
  EXPECT_THAT(checker::Check(with, free.timetable).hard, testing::Not(testing::IsEmpty()));

  timetable::Outcome bound = generate(with);
  EXPECT_EQ(bound.hardBroken, 0);
  checker::Report r = checker::Check(with, bound.timetable);
  EXPECT_THAT(r.hard, testing::IsEmpty());
  // Something must have been given up: keeping Rossi to one hour a day moves lesson 1 or 2 away
  // from its preferred place on Lun, which costs at least 0.9.
  EXPECT_GT(r.soft, 0);
  // The generator's own tally has to agree with the checker's separate count, not just be above
  // zero.
  EXPECT_DOUBLE_EQ(r.soft, bound.softBroken);
}

// Two hours in a row on one day, with no gap. This breaks limits of one hour a day or in a row,
// and musts that ask for two days or a gap. It also serves ActivityEndsStudentsDay, since lesson 2
// follows lesson 1 in 1A's day.
const std::string mondayPair = prefer(1, "Lun", "08") + prefer(2, "Lun", "09");
// One hour on each of two days, which breaks both a minimum of two hours on a day with lessons and
// a maximum of one day.
const std::string twoDays = prefer(1, "Lun", "08") + prefer(2, "Mar", "08");
// Leaves Lun 09 empty between two lessons of the same teacher and class: one gap where the cases
// allow none.
const std::string withGap = prefer(1, "Lun", "08") + prefer(2, "Lun", "10");

// A new case needs a preference that the school can meet in full without the must, and that breaks
// the must when met. It also has to aim at a lesson the constraint reaches: lesson 3 for 1B, Mate
// or the lab tag, lessons 1 and 2 for Rossi, 1A or Storia. SubactivitiesPreferredStartingTimes
// asks for component 2 of Storia, hence its preference on lesson 2. RoomNotAvailable holds lesson
// 3 in Lab with a weight of 100 in both schools, so that only its start can give way.
INSTANTIATE_TEST_SUITE_P(
    Generate, MustBeatsPreference,
    testing::Values(
        MustCase{"TeacherNotAvailable",
                 constraint("TeacherNotAvailableTimes",
                            "<Teacher>Rossi</Teacher>" + times("Number_of_Not_Available_Times",
                                                               "Not_Available_Time", "Lun", "08")),
                 prefer(1, "Lun", "08")},
        MustCase{"StudentsNotAvailable",
                 constraint("StudentsSetNotAvailableTimes",
                            "<Students>1B</Students>" + times("Number_of_Not_Available_Times",
                                                              "Not_Available_Time", "Lun", "08")),
                 prefer(3, "Lun", "08")},
        MustCase{
            "Break",
            constraint("BreakTimes", times("Number_of_Break_Times", "Break_Time", "Lun", "09")),
            prefer(1, "Lun", "09")},
        MustCase{
            "TeacherMaxHoursDaily",
            constraint(
                "TeacherMaxHoursDaily",
                "<Teacher_Name>Rossi</Teacher_Name><Maximum_Hours_Daily>1</Maximum_Hours_Daily>"),
            mondayPair},
        MustCase{
            "TeachersMaxHoursDaily",
            constraint("TeachersMaxHoursDaily", "<Maximum_Hours_Daily>1</Maximum_Hours_Daily>"),
            mondayPair},
        MustCase{
            "TeacherMinHoursDaily",
            constraint(
                "TeacherMinHoursDaily",
                "<Teacher_Name>Rossi</Teacher_Name><Minimum_Hours_Daily>2</Minimum_Hours_Daily>"
                "<Allow_Empty_Days>true</Allow_Empty_Days>"),
            twoDays},
        MustCase{"TeacherMaxDaysPerWeek",
                 constraint(
                     "TeacherMaxDaysPerWeek",
                     "<Teacher_Name>Rossi</Teacher_Name><Max_Days_Per_Week>1</Max_Days_Per_Week>"),
                 twoDays},
        MustCase{"TeachersMaxDaysPerWeek",
                 constraint("TeachersMaxDaysPerWeek", "<Max_Days_Per_Week>1</Max_Days_Per_Week>"),
                 twoDays},
        MustCase{"TeacherMinDaysPerWeek",
                 constraint("TeacherMinDaysPerWeek",
                            "<Teacher_Name>Rossi</Teacher_Name><Minimum_Days_Per_Week>2</"
                            "Minimum_Days_Per_Week>"),
                 mondayPair},
        MustCase{"TeacherMaxGapsPerWeek",
                 constraint("TeacherMaxGapsPerWeek",
                            "<Teacher_Name>Rossi</Teacher_Name><Max_Gaps>0</Max_Gaps>"),
                 withGap},
        MustCase{"TeachersMaxGapsPerDay",
                 constraint("TeachersMaxGapsPerDay", "<Max_Gaps>0</Max_Gaps>"), withGap},
        MustCase{"TeacherMaxHoursContinuously",
                 constraint("TeacherMaxHoursContinuously",
                            "<Teacher_Name>Rossi</Teacher_Name><Maximum_Hours_Continuously>1</"
                            "Maximum_Hours_Continuously>"),
                 mondayPair},
        MustCase{
            "TeacherIntervalMaxDaysPerWeek",
            constraint(
                "TeacherIntervalMaxDaysPerWeek",
                "<Teacher_Name>Rossi</Teacher_Name><Interval_Start_Hour>08</Interval_Start_Hour>"
                "<Interval_End_Hour>10</Interval_End_Hour><Max_Days_Per_Week>0</"
                "Max_Days_Per_Week>"),
            prefer(1, "Lun", "09")},
        MustCase{"StudentsMaxGapsPerWeek",
                 constraint("StudentsMaxGapsPerWeek", "<Max_Gaps>0</Max_Gaps>"), withGap},
        MustCase{"StudentsEarlyBeginnings",
                 constraint("StudentsEarlyMaxBeginningsAtSecondHour",
                            "<Max_Beginnings_At_Second_Hour>0</Max_Beginnings_At_Second_Hour>"),
                 prefer(3, "Lun", "09")},
        MustCase{"StudentsSetMinHoursDaily",
                 constraint("StudentsSetMinHoursDaily",
                            "<Minimum_Hours_Daily>2</Minimum_Hours_Daily><Students>1A</Students>"
                            "<Allow_Empty_Days>true</Allow_Empty_Days>"),
                 twoDays},
        MustCase{"StudentsSetMaxHoursDaily",
                 constraint("StudentsSetMaxHoursDaily",
                            "<Maximum_Hours_Daily>1</Maximum_Hours_Daily><Students>1A</Students>"),
                 mondayPair},
        MustCase{
            "StudentsSetIntervalMaxDaysPerWeek",
            constraint(
                "StudentsSetIntervalMaxDaysPerWeek",
                "<Students>1A</Students><Interval_Start_Hour>10</Interval_Start_Hour>"
                "<Interval_End_Hour></Interval_End_Hour><Max_Days_Per_Week>0</Max_Days_Per_Week>"),
            prefer(1, "Lun", "11")},
        MustCase{
            "MinDaysBetweenActivities",
            constraint("MinDaysBetweenActivities",
                       "<Consecutive_If_Same_Day>false</Consecutive_If_Same_Day>"
                       "<Number_of_Activities>2</Number_of_Activities><Activity_Id>1</Activity_Id>"
                       "<Activity_Id>2</Activity_Id><MinDays>1</MinDays>"),
            mondayPair},
        MustCase{
            "MinGapsBetweenActivities",
            constraint("MinGapsBetweenActivities",
                       "<Number_of_Activities>2</Number_of_Activities><Activity_Id>1</Activity_Id>"
                       "<Activity_Id>2</Activity_Id><MinGaps>1</MinGaps>"),
            mondayPair},
        MustCase{
            "ActivityPreferredStartingTime",
            constraint(
                "ActivityPreferredStartingTime",
                "<Activity_Id>1</Activity_Id><Preferred_Day>Mar</Preferred_Day>"
                "<Preferred_Hour>10</Preferred_Hour><Permanently_Locked>true</Permanently_Locked>"),
            prefer(1, "Lun", "08")},
        MustCase{"ActivityPreferredStartingTimes",
                 constraint("ActivityPreferredStartingTimes",
                            "<Activity_Id>1</Activity_Id>" + startingTimes("Mar", "10")),
                 prefer(1, "Lun", "08")},
        MustCase{"ActivityPreferredTimeSlots",
                 constraint("ActivityPreferredTimeSlots",
                            "<Activity_Id>1</Activity_Id>" + timeSlots("Mar", "10")),
                 prefer(1, "Lun", "08")},
        MustCase{"ActivitiesPreferredStartingTimes",
                 constraint("ActivitiesPreferredStartingTimes",
                            "<Teacher_Name>Bianchi</Teacher_Name><Students_Name></"
                            "Students_Name><Subject_Name></Subject_Name>"
                            "<Activity_Tag_Name></Activity_Tag_Name><Duration></Duration>" +
                                startingTimes("Mar", "10")),
                 prefer(3, "Lun", "08")},
        MustCase{"ActivitiesPreferredTimeSlots",
                 constraint("ActivitiesPreferredTimeSlots",
                            filters +
                                "<Subject_Name>Mate</Subject_Name><Activity_Tag_Name></"
                                "Activity_Tag_Name><Duration>1</Duration>" +
                                timeSlots("Mar", "10")),
                 prefer(3, "Lun", "08")},
        MustCase{"SubactivitiesPreferredStartingTimes",
                 constraint("SubactivitiesPreferredStartingTimes",
                            "<Component_Number>2</Component_Number>" + filters +
                                "<Subject_Name>Storia</Subject_Name><Activity_Tag_Name></"
                                "Activity_Tag_Name><Duration></Duration>" +
                                startingTimes("Mar", "11")),
                 prefer(2, "Lun", "08")},
        MustCase{"ActivitiesSameStartingTime",
                 constraint("ActivitiesSameStartingTime",
                            "<Number_of_Activities>2</Number_of_Activities>"
                            "<Activity_Id>1</Activity_Id><Activity_Id>3</Activity_Id>"),
                 prefer(1, "Lun", "08") + prefer(3, "Mar", "08")},
        MustCase{"ActivityEndsStudentsDay",
                 constraint("ActivityEndsStudentsDay", "<Activity_Id>1</Activity_Id>"), mondayPair},
        MustCase{"TwoActivitiesGrouped",
                 constraint("TwoActivitiesGrouped",
                            "<First_Activity_Id>1</First_Activity_Id><Second_Activity_Id>3</"
                            "Second_Activity_Id>"),
                 prefer(1, "Lun", "08") + prefer(3, "Mar", "08")},
        MustCase{"ActivityPreferredRoom",
                 room("ActivityPreferredRoom",
                      "<Activity_Id>3</Activity_Id><Room>Lab</Room><Permanently_Locked>true</"
                      "Permanently_Locked>"),
                 preferAula},
        MustCase{"SubjectPreferredRoom",
                 room("SubjectPreferredRoom", "<Subject>Mate</Subject><Room>Lab</Room>"),
                 preferAula},
        MustCase{"SubjectPreferredRooms",
                 room("SubjectPreferredRooms", "<Subject>Mate</Subject>" + lab), preferAula},
        MustCase{
            "ActivityTagPreferredRoom",
            room("ActivityTagPreferredRoom", "<Activity_Tag>lab</Activity_Tag><Room>Lab</Room>"),
            preferAula},
        MustCase{"SubjectActivityTagPreferredRoom",
                 room("SubjectActivityTagPreferredRoom",
                      "<Subject>Mate</Subject><Activity_Tag>lab</Activity_Tag><Room>Lab</Room>"),
                 preferAula},
        MustCase{"RoomNotAvailable",
                 room("RoomNotAvailableTimes",
                      "<Room>Lab</Room>" + times("Number_of_Not_Available_Times",
                                                 "Not_Available_Time", "Lun", "08")),
                 room("ActivityPreferredRoom",
                      "<Activity_Id>3</Activity_Id><Room>Lab</Room><Permanently_Locked>false</"
                      "Permanently_Locked>") +
                     prefer(3, "Lun", "08")}),
    [](const auto& info) { return info.param.name; });

// Two classes that share a teacher for more hours than either has free together.
TEST(Generate, PlacesEveryLessonOfAFullWeekWithoutClashes) {
  std::string more;
  // 1A and 1B fill all twelve periods each; Rossi and Bianchi teach both.
  for (int i = 0; i < 10; ++i) {
    // Odd steps go to Rossi and even ones to Bianchi; the first five go to 1A, the rest to 1B.
    // With the school's own lessons, 1A has 2 + 5 = 7 hours and 1B has 1 + 5 = 6, while Rossi has
    // 2 + 5 = 7 and Bianchi 1 + 5 = 6. Ids run from 10 to 19, clear of 1 to 3.
    more += "<Activity><Teacher>" + std::string(i % 2 ? "Rossi" : "Bianchi") +
            "</Teacher><Subject>Mate</Subject><Students>" + (i < 5 ? "1A" : "1B") +
            "</Students><Duration>1</Duration><Total_Duration>1</Total_Duration><Id>" +
            std::to_string(10 + i) + "</Id><Activity_Group_Id>0</Activity_Group_Id></Activity>\n";
  }
  // With no gaps and no beginnings at the second hour allowed, a class must start at 08 on each
  // day it attends and go on without a hole, so avoiding clashes is not enough.
  timetable::Model m = read(
      school(constraint("StudentsMaxGapsPerWeek", "<Max_Gaps>0</Max_Gaps>") +
                 constraint("StudentsEarlyMaxBeginningsAtSecondHour",
                            "<Max_Beginnings_At_Second_Hour>0</Max_Beginnings_At_Second_Hour>"),
             more));
  timetable::Outcome out = generate(m);
  EXPECT_EQ(out.hardBroken, 0);
  EXPECT_EQ(out.timetable.size(), 13u);
  EXPECT_THAT(checker::Check(m, out.timetable).hard, testing::IsEmpty());
  EXPECT_EQ(out.last.placed, 13);
}

TEST(Generate, IsTheSameForTheSameSeedAndSteps) {
  // Lesson 2 is asked for both Lun 09 and Lun 10, so at least one preference is broken and several
  // timetables are equally good. A result that depended on the timing of the three threads could
  // differ between the two runs.
  timetable::Model m = read(school(mondayPair + withGap));
  Options o{.seconds = 30, .seed = 42, .threads = 3, .maxSteps = 5000};
  auto a = Generate(m, o);
  auto b = Generate(m, o);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->timetable, b->timetable);
}

TEST(Generate, StopsWhenCancelledAndReportsProgress) {
  // Preferences that cannot all hold keep the search going until it is stopped.
  timetable::Model m = read(school(prefer(1, "Lun", "08") + prefer(2, "Lun", "08")));
  std::atomic<bool> cancel{false};
  int reports = 0;
  // The limit is far longer than the search should last, so that cancelling ends it; the check for
  // less than 300 seconds tells the two apart.
  Options o{.seconds = 600, .threads = 2};
  // Passed by address, so the flag must outlive the call. It is atomic because the callback sets
  // it while the search is running on two threads.
  o.cancel = &cancel;
  o.progress = [&](const timetable::Progress& p) {
    EXPECT_EQ(p.lessons, 3);
    if (++reports == 2) cancel = true;
  };
  auto out = Generate(m, o);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->cancelled);
  EXPECT_GE(reports, 2);
  // A cancelled search still returns an outcome, here with the musts kept and the best cost
  // already reached.
  EXPECT_EQ(out->hardBroken, 0);
  EXPECT_DOUBLE_EQ(out->softBroken, 0.9);
  EXPECT_LT(out->last.seconds, 300);
}

TEST(Generate, KeepsLockedLessonsWhereTheyAre) {
  timetable::Model m = read(school(prefer(1, "Lun", "08")));
  Options o{.seconds = 30, .threads = 1, .maxSteps = 2000};
  // Day 2 and hour 3, counted from 0, are Mer at 11, the last period of the week. The preference
  // pulls the same lesson to Lun at 08, so a lock that was ignored would show.
  o.locked = {{1, {2, 3}, ""}};
  auto out = Generate(m, o);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->timetable[0], (timetable::Placement{1, {2, 3}, ""}));
}

// The reasons are the complete message, one line for each, so their order matters as well as their
// wording.
struct Impossible {
  const char* name;
  std::string school;
  std::string reasons;
};

class Explains : public testing::TestWithParam<Impossible> {};

TEST_P(Explains, BeforeSearching) {
  timetable::Model m = read(GetParam().school);
  // The result must be an error, not an outcome. With 600 seconds allowed, a search that did start
  // could show up as a very long test.
  auto out = Generate(m, {.seconds = 600});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), GetParam().reasons);
}

// Ids run from first to first + count - 1, so two calls in one school need ranges that do not
// meet: ClassOverloaded uses 10 to 15 and 20 to 24. A count of zero gives an empty string.
std::string lessons(const std::string& teacher, const std::string& students, int first, int count,
                    int duration = 1) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "<Activity><Teacher>" + teacher + "</Teacher><Subject>Mate</Subject><Students>" +
           students + "</Students><Duration>" + std::to_string(duration) +
           "</Duration><Total_Duration>1</Total_Duration><Id>" + std::to_string(first + i) +
           "</Id><Activity_Group_Id>0</Activity_Group_Id></Activity>\n";
  return out;
}

// Three days by four hours make the 12 entries that the count announces, so the count and both
// loops must change together with the school's days and hours.
std::string allWeek(const std::string& element, const std::string& who) {
  std::string body = "<" + element + ">" + who + "</" + element +
                     "><Number_of_Not_Available_Times>12</Number_of_Not_Available_Times>";
  for (const char* d : {"Lun", "Mar", "Mer"})
    for (const char* h : {"08", "09", "10", "11"})
      body += std::string("<Not_Available_Time><Day>") + d + "</Day><Hour>" + h +
              "</Hour></Not_Available_Time>";
  return body;
}

// The figures include the school's own lessons. In TeacherOverloaded Rossi has 2 + 11 = 13 hours,
// while 1B has 1 + 11 = 12 and just fits, so only the teacher is named. In ClassOverloaded 1A has
// 2 + 6 + 5 = 13, but Bianchi and Rossi only 7 each. In MaxHoursDaily 2 hours on 3 days allow 6,
// and Bianchi has 1 + 6 = 7. TeacherAwayAllWeek expects three reasons: one for each of Rossi's two
// lessons, then one for Rossi.
INSTANTIATE_TEST_SUITE_P(
    Generate, Explains,
    testing::Values(
        Impossible{"TeacherOverloaded", school("", lessons("Rossi", "1B", 10, 11)),
                   "Rossi has 13 hours of lessons and 12 available periods"},
        Impossible{"ClassOverloaded",
                   school("", lessons("Bianchi", "1A", 10, 6) + lessons("Rossi", "1A", 20, 5)),
                   "1A needs 13 periods in a 12-period week"},
        Impossible{"LongerThanADay", school("", lessons("Bianchi", "1B", 10, 1, 5)),
                   "Mate for 1B, Bianchi (activity 10) lasts 5 hours, longer than the 4-hour day"},
        Impossible{"TeacherAwayAllWeek",
                   school(constraint("TeacherNotAvailableTimes", allWeek("Teacher", "Rossi"))),
                   "Storia for 1A, Rossi (activity 1) has no period it may start in: its teachers' "
                   "and classes' "
                   "unavailable times, the breaks and the times it must start at leave none\n"
                   "Storia for 1A, Rossi (activity 2) has no period it may start in: its teachers' "
                   "and classes' "
                   "unavailable times, the breaks and the times it must start at leave none\n"
                   "Rossi is unavailable all week but has 2 hours of lessons"},
        Impossible{
            "MaxHoursDaily",
            school(constraint("TeacherMaxHoursDaily",
                              "<Teacher_Name>Bianchi</Teacher_Name><Maximum_Hours_Daily>2</"
                              "Maximum_Hours_Daily>"),
                   lessons("Bianchi", "1B", 10, 6)),
            "Bianchi may have at most 2 hours a day, 6 in the week, but has 7 hours of lessons"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
