/*
 * Converts a school between XML text and a Model, and a timetable between XML text and its
 * placements. A school goes through ParseXml into a tree that Reader walks, while Writer prints a
 * Model straight to a string. One table, giving the element and fields of a constraint kind,
 * drives both: Reader searches it by element name and Writer by kind. Reader queues the names and
 * ids it meets and checks them at the end, but turns days and hours into indices at once, so their
 * lists must come before the constraints. The first error ends a reading and carries its line and
 * column.
 */
#include "timetable/fet.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "timetable/detail/xml.h"

namespace timetable {
namespace {

using detail::Element;

// How one child element of a constraint maps onto the Constraint's fields.
enum class F {
  Text,       // a name: the string member `text`
  Number,     // a whole number: the int member `number`
  Flag,       // true/false: Constraint::flag
  Duration,   // a whole number or empty: Constraint::duration
  Ids,        // countTag then that many `tag` elements: Constraint::activities
  Id,         // one lesson id appended to Constraint::activities
  Slots,      // countTag then that many `tag` elements of dayTag and hourTag
  StartSlot,  // dayTag and hourTag, each possibly empty: Constraint::slots[0]
  Rooms,      // countTag then that many `tag` elements: Constraint::rooms
  Interval,   // an hour's name into `number`; empty means the end of the day
};

// Only the members that `type` needs are set; the rest stay null. Text uses the pointer `text`,
// Number and Interval use `number`, and the types with repeated or paired children use the tags.
// Reader and Writer apply the member pointers to whichever Constraint is in hand, as in
// c.*f.number.
struct Field {
  F type;
  const char* tag;
  const char* countTag = nullptr;
  const char* dayTag = nullptr;
  const char* hourTag = nullptr;
  std::string Constraint::*text = nullptr;
  int Constraint::*number = nullptr;
};

Field text(const char* tag, std::string Constraint::*m) {
  return {.type = F::Text, .tag = tag, .text = m};
}
Field number(const char* tag, int Constraint::*m = &Constraint::value) {
  return {.type = F::Number, .tag = tag, .number = m};
}
Field flag(const char* tag) { return {F::Flag, tag}; }
Field id(const char* tag = "Activity_Id") { return {F::Id, tag}; }
Field ids() { return {F::Ids, "Activity_Id", "Number_of_Activities"}; }
Field interval(const char* tag, int Constraint::*m) {
  return {.type = F::Interval, .tag = tag, .number = m};
}
Field notAvailable() {
  return {F::Slots, "Not_Available_Time", "Number_of_Not_Available_Times", "Day", "Hour"};
}
Field startingTimes() {
  return {F::Slots, "Preferred_Starting_Time", "Number_of_Preferred_Starting_Times",
          "Preferred_Starting_Day", "Preferred_Starting_Hour"};
}
Field timeSlots() {
  return {F::Slots, "Preferred_Time_Slot", "Number_of_Preferred_Time_Slots", "Preferred_Day",
          "Preferred_Hour"};
}

// kinds() copies these into its table on its first call, so that call has to come after this
// file's constants are initialised.
const Field teacherName = text("Teacher_Name", &Constraint::teacher);
const Field studentsSet = text("Students", &Constraint::students);
const Field room = text("Room", &Constraint::room);
const Field subject = text("Subject", &Constraint::subject);
const Field activityTag = text("Activity_Tag", &Constraint::activityTag);

// The filters of the Activities... kinds: which lessons the constraint is about.
std::vector<Field> filters(std::vector<Field> before, Field slots) {
  // The fields in `before` stay in front because Writer prints in this order: with
  // Component_Number given, that is printed first, then the four names, the duration and the
  // slots.
  before.insert(before.end(), {text("Teacher_Name", &Constraint::teacher),
                               text("Students_Name", &Constraint::students),
                               text("Subject_Name", &Constraint::subject),
                               text("Activity_Tag_Name", &Constraint::activityTag),
                               {F::Duration, "Duration"},
                               slots});
  return before;
}

// Ties a kind to its XML. Reader takes the children in any order but wants every listed field
// present, except a StartSlot, so a field added here becomes compulsory in files that are read.
struct KindInfo {
  Kind kind;
  const char* element;
  std::vector<Field> fields;  // in the order they are written
};

// Every known kind with its element and fields. Weight_Percentage comes first and Active
// and Comments last in every kind, so they are not listed.
const std::vector<KindInfo>& kinds() {
  // Built once and never changed, so the addresses of its Field entries last for the whole run;
  // readConstraint uses them as keys in its sets and maps.
  static const std::vector<KindInfo> table = {
      {Kind::BasicCompulsoryTime, "ConstraintBasicCompulsoryTime", {}},
      {Kind::BreakTimes,
       "ConstraintBreakTimes",
       {{F::Slots, "Break_Time", "Number_of_Break_Times", "Day", "Hour"}}},
      {Kind::TeacherNotAvailableTimes,
       "ConstraintTeacherNotAvailableTimes",
       {text("Teacher", &Constraint::teacher), notAvailable()}},
      {Kind::StudentsSetNotAvailableTimes,
       "ConstraintStudentsSetNotAvailableTimes",
       {studentsSet, notAvailable()}},
      {Kind::TeacherMaxHoursDaily,
       "ConstraintTeacherMaxHoursDaily",
       {teacherName, number("Maximum_Hours_Daily")}},
      {Kind::TeachersMaxHoursDaily,
       "ConstraintTeachersMaxHoursDaily",
       {number("Maximum_Hours_Daily")}},
      {Kind::TeacherMinHoursDaily,
       "ConstraintTeacherMinHoursDaily",
       {teacherName, number("Minimum_Hours_Daily"), flag("Allow_Empty_Days")}},
      {Kind::TeacherMaxDaysPerWeek,
       "ConstraintTeacherMaxDaysPerWeek",
       {teacherName, number("Max_Days_Per_Week")}},
      {Kind::TeachersMaxDaysPerWeek,
       "ConstraintTeachersMaxDaysPerWeek",
       {number("Max_Days_Per_Week")}},
      {Kind::TeacherMinDaysPerWeek,
       "ConstraintTeacherMinDaysPerWeek",
       {teacherName, number("Minimum_Days_Per_Week")}},
      {Kind::TeachersMinDaysPerWeek,
       "ConstraintTeachersMinDaysPerWeek",
       {number("Minimum_Days_Per_Week")}},
      {Kind::TeacherMaxGapsPerWeek,
       "ConstraintTeacherMaxGapsPerWeek",
       {teacherName, number("Max_Gaps")}},
      {Kind::TeachersMaxGapsPerWeek, "ConstraintTeachersMaxGapsPerWeek", {number("Max_Gaps")}},
      {Kind::TeacherMaxGapsPerDay,
       "ConstraintTeacherMaxGapsPerDay",
       {teacherName, number("Max_Gaps")}},
      {Kind::TeachersMaxGapsPerDay, "ConstraintTeachersMaxGapsPerDay", {number("Max_Gaps")}},
      {Kind::TeacherMaxHoursContinuously,
       "ConstraintTeacherMaxHoursContinuously",
       {teacherName, number("Maximum_Hours_Continuously")}},
      {Kind::TeachersMaxHoursContinuously,
       "ConstraintTeachersMaxHoursContinuously",
       {number("Maximum_Hours_Continuously")}},
      {Kind::TeacherIntervalMaxDaysPerWeek,
       "ConstraintTeacherIntervalMaxDaysPerWeek",
       {teacherName, interval("Interval_Start_Hour", &Constraint::intervalStart),
        interval("Interval_End_Hour", &Constraint::intervalEnd), number("Max_Days_Per_Week")}},
      {Kind::StudentsMaxGapsPerWeek, "ConstraintStudentsMaxGapsPerWeek", {number("Max_Gaps")}},
      {Kind::StudentsSetMaxGapsPerWeek,
       "ConstraintStudentsSetMaxGapsPerWeek",
       {number("Max_Gaps"), studentsSet}},
      {Kind::StudentsEarlyMaxBeginningsAtSecondHour,
       "ConstraintStudentsEarlyMaxBeginningsAtSecondHour",
       {number("Max_Beginnings_At_Second_Hour")}},
      {Kind::StudentsMinHoursDaily,
       "ConstraintStudentsMinHoursDaily",
       {number("Minimum_Hours_Daily"), flag("Allow_Empty_Days")}},
      {Kind::StudentsSetMinHoursDaily,
       "ConstraintStudentsSetMinHoursDaily",
       {number("Minimum_Hours_Daily"), studentsSet, flag("Allow_Empty_Days")}},
      {Kind::StudentsSetMaxHoursDaily,
       "ConstraintStudentsSetMaxHoursDaily",
       {number("Maximum_Hours_Daily"), studentsSet}},
      {Kind::StudentsSetIntervalMaxDaysPerWeek,
       "ConstraintStudentsSetIntervalMaxDaysPerWeek",
       {studentsSet, interval("Interval_Start_Hour", &Constraint::intervalStart),
        interval("Interval_End_Hour", &Constraint::intervalEnd), number("Max_Days_Per_Week")}},
      {Kind::MinDaysBetweenActivities,
       "ConstraintMinDaysBetweenActivities",
       {flag("Consecutive_If_Same_Day"), ids(), number("MinDays")}},
      {Kind::MinGapsBetweenActivities,
       "ConstraintMinGapsBetweenActivities",
       {ids(), number("MinGaps")}},
      {Kind::ActivityPreferredStartingTime,
       "ConstraintActivityPreferredStartingTime",
       {id(),
        {F::StartSlot, "", nullptr, "Preferred_Day", "Preferred_Hour"},
        flag("Permanently_Locked")}},
      {Kind::ActivityPreferredStartingTimes,
       "ConstraintActivityPreferredStartingTimes",
       {id(), startingTimes()}},
      {Kind::ActivityPreferredTimeSlots,
       "ConstraintActivityPreferredTimeSlots",
       {id(), timeSlots()}},
      {Kind::ActivitiesPreferredStartingTimes, "ConstraintActivitiesPreferredStartingTimes",
       filters({}, startingTimes())},
      {Kind::ActivitiesPreferredTimeSlots, "ConstraintActivitiesPreferredTimeSlots",
       filters({}, timeSlots())},
      {Kind::SubactivitiesPreferredStartingTimes, "ConstraintSubactivitiesPreferredStartingTimes",
       filters({number("Component_Number", &Constraint::component)}, startingTimes())},
      {Kind::ActivitiesSameStartingTime, "ConstraintActivitiesSameStartingTime", {ids()}},
      {Kind::ActivityEndsStudentsDay, "ConstraintActivityEndsStudentsDay", {id()}},
      {Kind::TwoActivitiesGrouped,
       "ConstraintTwoActivitiesGrouped",
       {id("First_Activity_Id"), id("Second_Activity_Id")}},
      {Kind::BasicCompulsorySpace, "ConstraintBasicCompulsorySpace", {}},
      {Kind::RoomNotAvailableTimes, "ConstraintRoomNotAvailableTimes", {room, notAvailable()}},
      {Kind::ActivityPreferredRoom,
       "ConstraintActivityPreferredRoom",
       {id(), room, flag("Permanently_Locked")}},
      {Kind::SubjectPreferredRoom, "ConstraintSubjectPreferredRoom", {subject, room}},
      {Kind::SubjectPreferredRooms,
       "ConstraintSubjectPreferredRooms",
       {subject, {F::Rooms, "Preferred_Room", "Number_of_Preferred_Rooms"}}},
      {Kind::ActivityTagPreferredRoom, "ConstraintActivityTagPreferredRoom", {activityTag, room}},
      {Kind::SubjectActivityTagPreferredRoom,
       "ConstraintSubjectActivityTagPreferredRoom",
       {subject, activityTag, room}},
  };
  return table;
}

const KindInfo* kindByElement(std::string_view name) {
  for (const KindInfo& k : kinds())
    if (name == k.element) return &k;
  return nullptr;
}

// Kind::Other has no row and would throw, so Writer deals with it before asking. A kind added to
// the enum needs its row in kinds() before it can be written.
const KindInfo& kindInfo(Kind kind) {
  for (const KindInfo& k : kinds())
    if (k.kind == kind) return k;
  throw std::logic_error("a constraint kind without its element");
}

// ---- reading ----

base::Error at(const Element& e, std::string_view what) {
  return base::Error(fmt::format("line {}, column {}: {}", e.line, e.column, what));
}

// A value from the file as an error message shows it: quoted, on one line, and short.
std::string shown(std::string_view value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Forty bytes are shown at most. A value of exactly 40 ends the loop before this test and is
    // shown whole; one of 41 gets its first 40 and then the dots.
    if (i == 40) {
      out += "...";
      break;
    }
    // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test; as
    // unsigned they go through unchanged, so names in UTF-8 stay readable.
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(value[i]);
    }
  }
  return out + "\"";
}

// The names of the week, the school's sets and rooms: what the references may name.
struct Names {
  // Days and hours map to their position in the model's lists, which is the number a Slot stores.
  // The sets only answer whether a name or id exists. std::less<> lets the string containers be
  // searched by other string types without a copy.
  std::map<std::string, int, std::less<>> days, hours;
  std::set<std::string, std::less<>> teachers, subjects, tags, students, rooms;
  std::set<int> activities;
};

// Good for one document: names_ and the two reference lists fill up during Read and are not reset.
// `data` must be the very text the tree was parsed from, because the byte ranges in the elements
// are used to cut pieces out of it.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  // Handles the sections in file order and fills the model as it goes; a failure returns only the
  // error, so a half-filled model never gets out. A section that is missing altogether is
  // accepted, apart from the two lists checked after the loop.
  base::Result<FetImport> Read(const Element& root) {
    if (root.name != "fet") return at(root, fmt::format("expected <fet>, found <{}>", root.name));
    FetImport out;
    Model& m = out.model;
    for (const Element& e : root.children) {
      base::Error err;
      if (e.name == "Institution_Name") {
        m.institution = e.text;
      } else if (e.name == "Comments") {
        m.comments = e.text;
      } else if (e.name == "Days_List") {
        err = namesList(e, "Number_of_Days", "Day", m.days, names_.days);
      } else if (e.name == "Hours_List") {
        err = namesList(e, "Number_of_Hours", "Hour", m.hours, names_.hours);
      } else if (e.name == "Subjects_List") {
        err = each(e, "Subject", [&](const Element& s) { return readSubject(s, m); });
      } else if (e.name == "Activity_Tags_List") {
        err = each(e, "Activity_Tag", [&](const Element& s) { return readTag(s, m); });
      } else if (e.name == "Teachers_List") {
        err = each(e, "Teacher", [&](const Element& s) { return readTeacher(s, m); });
      } else if (e.name == "Students_List") {
        err = each(e, "Year", [&](const Element& s) { return readYear(s, m); });
      } else if (e.name == "Activities_List") {
        err = each(e, "Activity", [&](const Element& s) { return readActivity(s, m); });
      } else if (e.name == "Buildings_List") {
        err = each(e, "Building", [&](const Element& s) { return readBuilding(s, m); });
      } else if (e.name == "Rooms_List") {
        err = each(e, "Room", [&](const Element& s) { return readRoom(s, m); });
      } else if (e.name == "Time_Constraints_List" || e.name == "Space_Constraints_List") {
        bool space = e.name == "Space_Constraints_List";
        err = each(e, nullptr, [&](const Element& s) { return readConstraint(s, space, out); });
      } else {
        err = at(e, fmt::format("unexpected <{}> in <fet>", e.name));
      }
      if (err) return err;
    }
    if (m.days.empty()) return at(root, "the school has no <Days_List> of at least one day");
    if (m.hours.empty()) return at(root, "the school has no <Hours_List> of at least one hour");
    if (base::Error err = checkReferences(m)) return err;
    return out;
  }

 private:
  template <class Fn>
  base::Error each(const Element& list, const char* item, Fn&& fn) {
    for (const Element& e : list.children) {
      if (item && e.name != item)
        return at(e, fmt::format("expected <{}> in <{}>, found <{}>", item, list.name, e.name));
      if (base::Error err = fn(e)) return err;
    }
    return {};
  }

  base::Error namesList(const Element& list, const char* countTag, const char* item,
                        std::vector<std::string>& names,
                        std::map<std::string, int, std::less<>>& index) {
    // The count may stand before or after the items, so it is compared only at the end. Starting
    // from -1 makes a list without a count element fail there, even an empty list, as no size
    // equals -1.
    int count = -1;
    for (const Element& e : list.children) {
      if (e.name == countTag) {
        base::Result<int> n = wholeNumber(e);
        if (!n) return n.error();
        count = *n;
      } else if (e.name == item) {
        base::Result<std::string> name = onlyName(e);
        if (!name) return name.error();
        // The index is taken before push_back, so names.size() is the position the name is about
        // to get: the first day gets 0, the second 1. emplace changes nothing when the name is
        // already known, and that is how a duplicate shows.
        if (!index.emplace(*name, static_cast<int>(names.size())).second)
          return at(e, fmt::format("a second <{}> named {}", item, shown(*name)));
        names.push_back(*name);
      } else {
        return at(e, fmt::format("expected <{}> or <{}> in <{}>, found <{}>", countTag, item,
                                 list.name, e.name));
      }
    }
    if (count != static_cast<int>(names.size()))
      return at(list, fmt::format("<{}> says {} but there are {} <{}>", countTag, count,
                                  names.size(), item));
    return {};
  }

  // The <Name> of an element that holds nothing else (a day, an hour).
  base::Result<std::string> onlyName(const Element& e) {
    if (e.children.size() != 1 || e.children[0].name != "Name")
      return at(e, fmt::format("expected <{}> to hold one <Name>", e.name));
    return e.children[0].text;
  }

  // Accepts digits with an optional minus sign and nothing else: "-3" gives -3, while "+3", "3.5",
  // "12a" and an empty text are errors, as is a number too big for int. Ranges are left to the
  // caller, as readActivity does for the duration.
  static base::Result<int> wholeNumber(const Element& e) {
    int n = 0;
    const char* end = e.text.data() + e.text.size();
    auto [p, ec] = std::from_chars(e.text.data(), end, n);
    if (ec != std::errc() || p != end || e.text.empty())
      return at(e, fmt::format("expected a whole number in <{}>, found {}", e.name, shown(e.text)));
    return n;
  }

  // Only these two lower-case words count, which are the ones Writer prints; "True" and "1" are
  // errors.
  static base::Result<bool> truth(const Element& e) {
    if (e.text == "true") return true;
    if (e.text == "false") return false;
    return at(e, fmt::format("expected true or false in <{}>, found {}", e.name, shown(e.text)));
  }

  // Reads the children of `e` whose names `fields` lists, each once, in any order; `fn`
  // gets the repeated children of `repeated` names in order.
  template <class Fn>
  base::Error fieldsOf(const Element& e, std::initializer_list<const char*> required,
                       std::initializer_list<const char*> optional,
                       std::map<std::string, const Element*, std::less<>>& found, Fn&& repeated) {
    // A child in neither list goes to `repeated`, which accepts it by returning an empty error.
    // `found` points at the children of `e`, not at copies, so it is good only while the tree is.
    for (const Element& c : e.children) {
      bool known =
          std::any_of(required.begin(), required.end(),
                      [&](const char* n) { return c.name == n; }) ||
          std::any_of(optional.begin(), optional.end(), [&](const char* n) { return c.name == n; });
      if (known) {
        if (!found.emplace(c.name, &c).second)
          return at(c, fmt::format("a second <{}> in <{}>", c.name, e.name));
      } else if (base::Error err = repeated(c)) {
        return err;
      }
    }
    // After this loop succeeds, found[name] is a real element for every required name, and callers
    // dereference it without a test. Optional names have to be looked up with count or textOf
    // first, since found[name] would insert a null pointer.
    for (const char* n : required)
      if (!found.count(n)) return at(e, fmt::format("<{}> has no <{}>", e.name, n));
    return {};
  }

  static std::string textOf(const std::map<std::string, const Element*, std::less<>>& found,
                            const char* name) {
    auto it = found.find(name);
    return it == found.end() ? std::string() : it->second->text;
  }

  base::Error unexpected(const Element& c, const Element& parent) {
    return at(c, fmt::format("unexpected <{}> in <{}>", c.name, parent.name));
  }

  base::Error readSubject(const Element& e, Model& m) {
    std::map<std::string, const Element*, std::less<>> f;
    if (auto err = fieldsOf(e, {"Name"}, {"Comments"}, f,
                            [&](const Element& c) { return unexpected(c, e); }))
      return err;
    m.subjects.push_back({textOf(f, "Name"), textOf(f, "Comments")});
    return unique(names_.subjects, *f["Name"], "subject");
  }

  base::Error readTag(const Element& e, Model& m) {
    std::map<std::string, const Element*, std::less<>> f;
    if (auto err = fieldsOf(e, {"Name"}, {"Printable", "Comments"}, f,
                            [&](const Element& c) { return unexpected(c, e); }))
      return err;
    ActivityTag t{textOf(f, "Name"), true, textOf(f, "Comments")};
    if (f.count("Printable")) {
      base::Result<bool> p = truth(*f["Printable"]);
      if (!p) return p.error();
      t.printable = *p;
    }
    m.tags.push_back(std::move(t));
    return unique(names_.tags, *f["Name"], "activity tag");
  }

  base::Error readTeacher(const Element& e, Model& m) {
    std::map<std::string, const Element*, std::less<>> f;
    if (auto err =
            fieldsOf(e, {"Name"}, {"Target_Number_of_Hours", "Qualified_Subjects", "Comments"}, f,
                     [&](const Element& c) { return unexpected(c, e); }))
      return err;
    Teacher t{textOf(f, "Name"), 0, {}, textOf(f, "Comments")};
    if (f.count("Target_Number_of_Hours")) {
      base::Result<int> n = wholeNumber(*f["Target_Number_of_Hours"]);
      if (!n) return n.error();
      t.targetHours = *n;
    }
    if (f.count("Qualified_Subjects"))
      for (const Element& s : f["Qualified_Subjects"]->children) {
        if (s.name != "Qualified_Subject") return unexpected(s, *f["Qualified_Subjects"]);
        t.qualifiedSubjects.push_back(s.text);
      }
    m.teachers.push_back(std::move(t));
    return unique(names_.teachers, *f["Name"], "teacher");
  }

  // The common part of years, groups and subgroups; `inner` is the element nested in it.
  template <class Set, class Inner>
  base::Error readStudentsSet(const Element& e, Set& set, const char* inner, Inner&& readInner) {
    // Serves Year, Group and Subgroup alike, which all have a name, comments and a number of
    // students. The nested sets are read inside fieldsOf through `readInner`, so a year's groups
    // and subgroups are complete before the year's own name is stored.
    std::map<std::string, const Element*, std::less<>> f;
    if (auto err =
            fieldsOf(e, {"Name"}, {"Number_of_Students", "Comments"}, f, [&](const Element& c) {
              if (inner && c.name == inner) return readInner(c);
              return unexpected(c, e);
            }))
      return err;
    set.name = textOf(f, "Name");
    set.comments = textOf(f, "Comments");
    if (f.count("Number_of_Students")) {
      base::Result<int> n = wholeNumber(*f["Number_of_Students"]);
      if (!n) return n.error();
      set.students = *n;
    }
    names_.students.insert(set.name);  // a group may belong to several years
    return {};
  }

  base::Error readYear(const Element& e, Model& m) {
    // The references `y` and `group` stay valid while the nested sets are read: m.years gets no
    // new entry until this year is done, and y.groups none until this group is done.
    Year& y = m.years.emplace_back();
    return readStudentsSet(e, y, "Group", [&](const Element& g) {
      Group& group = y.groups.emplace_back();
      return readStudentsSet(g, group, "Subgroup", [&](const Element& s) {
        return readStudentsSet(s, group.subgroups.emplace_back(), nullptr,
                               [](const Element&) { return base::Error(); });
      });
    });
  }

  // Builds the activity on the side and adds it to the model at the end, after its numbers and id
  // have been checked. Teachers, students and tags may occur many times or not at all, and keep
  // file order.
  base::Error readActivity(const Element& e, Model& m) {
    std::map<std::string, const Element*, std::less<>> f;
    Activity a;
    if (auto err = fieldsOf(e, {"Subject", "Duration", "Total_Duration", "Id", "Activity_Group_Id"},
                            {"Active", "Comments"}, f, [&](const Element& c) {
                              if (c.name == "Teacher") {
                                a.teachers.push_back(c.text);
                              } else if (c.name == "Students") {
                                a.students.push_back(c.text);
                              } else if (c.name == "Activity_Tag") {
                                a.tags.push_back(c.text);
                              } else {
                                return unexpected(c, e);
                              }
                              return base::Error();
                            }))
      return err;
    a.subject = textOf(f, "Subject");
    a.comments = textOf(f, "Comments");
    // The first pair fixes the type of the list, a tag with a pointer to an int member, and the
    // braces after it follow. All four tags are required above, so f[name] is never null here.
    for (auto [name, field] : {std::pair{"Duration", &Activity::duration},
                               {"Total_Duration", &Activity::totalDuration},
                               {"Id", &Activity::id},
                               {"Activity_Group_Id", &Activity::groupId}}) {
      base::Result<int> n = wholeNumber(*f[name]);
      if (!n) return n.error();
      a.*field = *n;
    }
    // A lesson longer than the day is read: the generator explains it to the office.
    if (a.duration < 1)
      return at(*f["Duration"],
                fmt::format("expected a <Duration> of at least 1, found {}", a.duration));
    if (f.count("Active")) {
      base::Result<bool> b = truth(*f["Active"]);
      if (!b) return b.error();
      a.active = *b;
    }
    // Ids must be unique over the file because constraints and timetables name a lesson by its id
    // alone.
    if (!names_.activities.insert(a.id).second)
      return at(*f["Id"], fmt::format("a second activity with id {}", a.id));
    // The references keep the element as well as the name, so that a late failure can still point
    // to the exact Teacher or Students element that was wrong. The kind words must be spelled as
    // checkReferences compares them.
    refs_.push_back({f["Subject"], "subject", a.subject});
    for (const Element& c : e.children)
      if (c.name == "Teacher" || c.name == "Students" || c.name == "Activity_Tag")
        refs_.push_back({&c,
                         c.name == "Teacher"    ? "teacher"
                         : c.name == "Students" ? "students set"
                                                : "activity tag",
                         c.text});
    m.activities.push_back(std::move(a));
    return {};
  }

  base::Error readBuilding(const Element& e, Model& m) {
    std::map<std::string, const Element*, std::less<>> f;
    if (auto err = fieldsOf(e, {"Name"}, {"Comments"}, f,
                            [&](const Element& c) { return unexpected(c, e); }))
      return err;
    m.buildings.push_back({textOf(f, "Name"), textOf(f, "Comments")});
    return {};
  }

  base::Error readRoom(const Element& e, Model& m) {
    std::map<std::string, const Element*, std::less<>> f;
    if (auto err = fieldsOf(e, {"Name"}, {"Building", "Capacity", "Virtual", "Comments"}, f,
                            [&](const Element& c) { return unexpected(c, e); }))
      return err;
    Room r{textOf(f, "Name"), textOf(f, "Building"), 0, false, textOf(f, "Comments")};
    if (f.count("Capacity")) {
      base::Result<int> n = wholeNumber(*f["Capacity"]);
      if (!n) return n.error();
      r.capacity = *n;
    }
    if (f.count("Virtual")) {
      base::Result<bool> v = truth(*f["Virtual"]);
      if (!v) return v.error();
      r.isVirtual = *v;
    }
    m.rooms.push_back(std::move(r));
    return unique(names_.rooms, *f["Name"], "room");
  }

  // Besides refusing duplicates this fills the sets that checkReferences searches, so a list whose
  // names can be referred to has to pass through here or, like the students sets, insert its names
  // itself.
  base::Error unique(std::set<std::string, std::less<>>& names, const Element& name,
                     const char* what) {
    if (!names.insert(name.text).second)
      return at(name, fmt::format("a second {} named {}", what, shown(name.text)));
    return {};
  }

  // Looks the name up at once, unlike refs_, because the caller stores the index and not the name.
  // It can therefore know only the days and hours read so far.
  base::Result<int> index(const Element& e, const std::map<std::string, int, std::less<>>& names,
                          const char* what) {
    auto it = names.find(e.text);
    if (it == names.end()) return at(e, fmt::format("unknown {} {}", what, shown(e.text)));
    return it->second;
  }

  // The children may come in either order. A second day or hour fails the `!day` or `!hour` test
  // and ends in the error branch with the unknown ones. With days Mon, Tue and hours 8:00, 9:00,
  // the pair Tue and 8:00 gives {1, 0}.
  base::Result<Slot> slot(const Element& e, const char* dayTag, const char* hourTag) {
    const Element* day = nullptr;
    const Element* hour = nullptr;
    for (const Element& c : e.children) {
      if (c.name == dayTag && !day) {
        day = &c;
      } else if (c.name == hourTag && !hour) {
        hour = &c;
      } else {
        return unexpected(c, e);
      }
    }
    if (!day || !hour)
      return at(e, fmt::format("<{}> needs a <{}> and an <{}>", e.name, dayTag, hourTag));
    base::Result<int> d = index(*day, names_.days, "day");
    if (!d) return d.error();
    base::Result<int> h = index(*hour, names_.hours, "hour");
    if (!h) return h.error();
    return Slot{*d, *h};
  }

  // Finds the kind's row, reads the children through it, then checks that nothing listed is
  // missing and that the counts agree. Only a constraint that passes all of it joins the model. An
  // element with no row is kept as raw text, so it can be written back unchanged.
  base::Error readConstraint(const Element& e, bool space, FetImport& out) {
    const KindInfo* info = kindByElement(e.name);
    // This comes before the unknown-kind branch because the substr there skips the prefix without
    // checking it.
    if (!e.name.starts_with("Constraint"))
      return at(e, fmt::format("expected a constraint in <{}>, found <{}>",
                               space ? "Space_Constraints_List" : "Time_Constraints_List", e.name));
    Constraint c;
    if (!info) {
      c.kind = Kind::Other;
      c.otherName = e.name.substr(std::string_view("Constraint").size());
      // The byte range runs from the start tag through the end tag, so this is a complete element
      // that Writer can copy out as it is.
      c.otherXml = std::string(data_.substr(e.begin, e.end - e.begin));
      c.otherIsSpace = space;
      // The report lists each unknown kind once with its number of uses, in the order first met:
      // two ConstraintFoo elements give one pair, Foo and 2.
      auto& other = out.report.otherKinds;
      auto it = std::find_if(other.begin(), other.end(),
                             [&](const auto& p) { return p.first == c.otherName; });
      if (it == other.end()) {
        other.emplace_back(c.otherName, 1);
      } else {
        ++it->second;
      }
      out.model.constraints.push_back(std::move(c));
      return {};
    }
    if (IsSpaceKind(info->kind) != space)
      return at(e, fmt::format("<{}> belongs in <{}>", e.name,
                               space ? "Time_Constraints_List" : "Space_Constraints_List"));
    c.kind = info->kind;
    // Keyed by the field's address and not its type, since a kind may have two fields of one type,
    // such as the two ids of TwoActivitiesGrouped.
    std::set<const Field*> seen;
    std::map<const Field*, std::pair<const Element*, int>> counts;  // count element, its value
    bool weightSeen = false;
    for (const Element& child : e.children) {
      if (child.name == "Weight_Percentage") {
        double w = 0;
        const char* end = child.text.data() + child.text.size();
        auto [p, ec] = std::from_chars(child.text.data(), end, w);
        // The range test is written as a negation so that it also refuses "nan", which from_chars
        // can parse and which fails both comparisons. from_chars always takes a dot as the decimal
        // mark, whatever the locale.
        if (ec != std::errc() || p != end || !(w >= 0 && w <= 100))
          return at(child, fmt::format("expected a percentage from 0 to 100 in "
                                       "<Weight_Percentage>, found {}",
                                       shown(child.text)));
        c.weight = w;
        weightSeen = true;
        continue;
      }
      // Unlike the weight, Active and Comments may be missing; the Constraint then keeps its
      // defaults.
      if (child.name == "Active") {
        base::Result<bool> b = truth(child);
        if (!b) return b.error();
        c.active = *b;
        continue;
      }
      if (child.name == "Comments") {
        c.comments = child.text;
        continue;
      }
      const Field* field = nullptr;
      bool isCount = false;
      for (const Field& f : info->fields) {
        if (f.countTag && child.name == f.countTag) {
          field = &f, isCount = true;
          break;
        }
        // A StartSlot has no element of its own: its day and hour are direct children of the
        // constraint, so it is matched by those two tags and its empty `tag` is left out.
        bool byTag = f.type != F::StartSlot && child.name == f.tag;
        bool bySlot = f.type == F::StartSlot && (child.name == f.dayTag || child.name == f.hourTag);
        if (byTag || bySlot) {
          field = &f;
          break;
        }
      }
      if (!field) return unexpected(child, e);
      // These types take more than one child, so a second one is no duplicate. For them `seen` is
      // not filled: the counted ones are checked through their counts, and StartSlot looks for a
      // repeated day or hour in readField.
      bool repeated = field->type == F::Ids || field->type == F::Slots || field->type == F::Rooms ||
                      field->type == F::StartSlot;
      if (isCount) {
        base::Result<int> n = wholeNumber(child);
        if (!n) return n.error();
        counts[field] = {&child, *n};
        continue;
      }
      if (!repeated && !seen.insert(field).second)
        return at(child, fmt::format("a second <{}> in <{}>", child.name, e.name));
      if (base::Error err = readField(*field, child, c)) return err;
    }
    if (!weightSeen) return at(e, fmt::format("<{}> has no <Weight_Percentage>", e.name));
    for (const Field& f : info->fields) {
      // The whole vector is counted, which is right only because no kind has two counted fields
      // filling the same one; a new kind with two Slots fields, say, would need its items counted
      // apart.
      std::size_t items = f.type == F::Ids     ? c.activities.size()
                          : f.type == F::Slots ? c.slots.size()
                          : f.type == F::Rooms ? c.rooms.size()
                                               : 0;
      if (f.countTag) {
        auto it = counts.find(&f);
        if (it == counts.end()) return at(e, fmt::format("<{}> has no <{}>", e.name, f.countTag));
        // Reported at the count: Number_of_Activities of 3 with two Activity_Id elements fails
        // here. A negative count turns into a huge size_t and cannot match either.
        if (static_cast<std::size_t>(it->second.second) != items)
          return at(*it->second.first, fmt::format("<{}> says {} but there are {} <{}>", f.countTag,
                                                   it->second.second, items, f.tag));
      } else if (f.type == F::StartSlot) {
        // Neither day nor hour was given; the slot is added anyway, so slots[0] exists for every
        // constraint read with this field.
        if (c.slots.empty()) c.slots.push_back({-1, -1});
      } else if (!seen.count(&f)) {
        return at(e, fmt::format("<{}> has no <{}>", e.name, f.tag));
      }
    }
    out.model.constraints.push_back(std::move(c));
    return {};
  }

  base::Error readField(const Field& f, const Element& child, Constraint& c) {
    switch (f.type) {
      case F::Text:
        c.*f.text = child.text;
        // An empty name is stored but not checked, which is how the filters of the Activities...
        // kinds leave a teacher or subject open.
        if (!child.text.empty()) refs_.push_back({&child, referenceKind(f.text), child.text});
        return {};
      case F::Number: {
        base::Result<int> n = wholeNumber(child);
        if (!n) return n.error();
        c.*f.number = *n;
        return {};
      }
      case F::Flag: {
        base::Result<bool> b = truth(child);
        if (!b) return b.error();
        c.flag = *b;
        return {};
      }
      case F::Duration: {
        // Leaves `duration` unset, which Writer turns back into an empty element.
        if (child.text.empty()) return {};
        base::Result<int> n = wholeNumber(child);
        if (!n) return n.error();
        c.duration = *n;
        return {};
      }
      case F::Ids:
      case F::Id: {
        base::Result<int> n = wholeNumber(child);
        if (!n) return n.error();
        c.activities.push_back(*n);
        activityRefs_.push_back({&child, *n});
        return {};
      }
      case F::Slots: {
        base::Result<Slot> s = slot(child, f.dayTag, f.hourTag);
        if (!s) return s.error();
        c.slots.push_back(*s);
        return {};
      }
      case F::StartSlot: {
        // Day and hour arrive as separate calls. The first makes the slot with -1 in both halves,
        // the second finds it and fills its own: a day that is second in the list with an empty
        // hour ends as {1, -1}.
        if (c.slots.empty()) c.slots.push_back({-1, -1});
        bool isDay = child.name == f.dayTag;
        int& target = isDay ? c.slots[0].day : c.slots[0].hour;
        if (target != -1) return at(child, fmt::format("a second <{}>", child.name));
        if (child.text.empty()) return {};
        base::Result<int> i =
            index(child, isDay ? names_.days : names_.hours, isDay ? "day" : "hour");
        if (!i) return i.error();
        target = *i;
        return {};
      }
      case F::Rooms:
        c.rooms.push_back(child.text);
        refs_.push_back({&child, "room", child.text});
        return {};
      case F::Interval: {
        if (child.text.empty()) {
          // The end of the day is one past the last hour: with 8 hours, indices 0 to 7, this
          // stores 8. hourName gives an empty string for 8, so the element is written back empty.
          c.*f.number = static_cast<int>(names_.hours.size());
          return {};
        }
        base::Result<int> i = index(child, names_.hours, "hour");
        if (!i) return i.error();
        c.*f.number = *i;
        return {};
      }
    }
    return {};
  }

  // Comparing member pointers finds which name the field holds. What is left over is taken for a
  // room, so a new Text member needs its own line here and a matching arm in checkReferences.
  static const char* referenceKind(std::string Constraint::*m) {
    if (m == &Constraint::teacher) return "teacher";
    if (m == &Constraint::students) return "students set";
    if (m == &Constraint::subject) return "subject";
    if (m == &Constraint::activityTag) return "activity tag";
    return "room";
  }

  // Names are checked once everything is read: the lists may come in any order.
  base::Error checkReferences(const Model&) {
    // The kinds are compared as string_view because comparing two const char* would compare
    // addresses, not letters. A kind that matches none of the four is looked up among the rooms.
    for (const Reference& r : refs_) {
      const std::set<std::string, std::less<>>* names =
          r.kind == std::string_view("teacher")        ? &names_.teachers
          : r.kind == std::string_view("students set") ? &names_.students
          : r.kind == std::string_view("subject")      ? &names_.subjects
          : r.kind == std::string_view("activity tag") ? &names_.tags
                                                       : &names_.rooms;
      if (!names->count(r.name))
        return at(*r.element, fmt::format("unknown {} {}", r.kind, shown(r.name)));
    }
    for (auto [element, id] : activityRefs_)
      if (!names_.activities.count(id))
        return at(*element, fmt::format("unknown activity id {}", id));
    return {};
  }

  // `element` points into the tree that ReadFet owns and `kind` at a string literal; only the name
  // is a copy.
  struct Reference {
    const Element* element;
    const char* kind;
    std::string name;
  };

  std::string_view data_;
  Names names_;
  std::vector<Reference> refs_;
  std::vector<std::pair<const Element*, int>> activityRefs_;
};

// ---- writing ----

void escaped(std::string& out, std::string_view s) {
  // Each input character is replaced at most once, so the ampersand of an inserted entity is not
  // escaped in turn. The bytes of multi-byte UTF-8 characters never equal these five and pass
  // through unchanged.
  for (char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(ch);
    }
  }
}

// Builds the text in out_ piece by piece. Write moves that string out at the end, so a Writer
// serves for one call, and it only refers to the model, which must outlive it.
class Writer {
 public:
  explicit Writer(const Model& m) : m_(m) {}

  // The days and hours go out ahead of the constraints, and have to: Reader can resolve a slot
  // only once both lists are known. Sections are written even when empty, as a pair of tags.
  std::string Write() {
    out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<fet version=\"5.41.0\">\n\n";
    element(0, "Institution_Name", m_.institution);
    out_ += "\n";
    element(0, "Comments", m_.comments);
    out_ += "\n";
    namesList("Days_List", "Number_of_Days", "Day", m_.days);
    namesList("Hours_List", "Number_of_Hours", "Hour", m_.hours);
    open(0, "Subjects_List");
    for (const Subject& s : m_.subjects) {
      open(0, "Subject");
      element(1, "Name", s.name);
      element(1, "Comments", s.comments);
      close(0, "Subject");
    }
    close(0, "Subjects_List", true);
    open(0, "Activity_Tags_List");
    for (const ActivityTag& t : m_.tags) {
      open(0, "Activity_Tag");
      element(1, "Name", t.name);
      element(1, "Printable", t.printable ? "true" : "false");
      element(1, "Comments", t.comments);
      close(0, "Activity_Tag");
    }
    close(0, "Activity_Tags_List", true);
    open(0, "Teachers_List");
    for (const Teacher& t : m_.teachers) {
      open(0, "Teacher");
      element(1, "Name", t.name);
      element(1, "Target_Number_of_Hours", std::to_string(t.targetHours));
      open(1, "Qualified_Subjects");
      for (const std::string& s : t.qualifiedSubjects) element(2, "Qualified_Subject", s);
      close(1, "Qualified_Subjects");
      element(1, "Comments", t.comments);
      close(0, "Teacher");
    }
    close(0, "Teachers_List", true);
    open(0, "Students_List");
    for (const Year& y : m_.years) {
      open(0, "Year");
      studentsSet(1, y);
      for (const Group& g : y.groups) {
        open(1, "Group");
        studentsSet(2, g);
        for (const Subgroup& s : g.subgroups) {
          open(2, "Subgroup");
          studentsSet(3, s);
          close(2, "Subgroup");
        }
        close(1, "Group");
      }
      close(0, "Year");
    }
    close(0, "Students_List", true);
    open(0, "Activities_List");
    for (const Activity& a : m_.activities) activity(a);
    close(0, "Activities_List", true);
    open(0, "Buildings_List");
    for (const Building& b : m_.buildings) {
      open(0, "Building");
      element(1, "Name", b.name);
      element(1, "Comments", b.comments);
      close(0, "Building");
    }
    close(0, "Buildings_List", true);
    open(0, "Rooms_List");
    for (const Room& r : m_.rooms) {
      open(0, "Room");
      element(1, "Name", r.name);
      element(1, "Building", r.building);
      element(1, "Capacity", std::to_string(r.capacity));
      element(1, "Virtual", r.isVirtual ? "true" : "false");
      element(1, "Comments", r.comments);
      close(0, "Room");
    }
    close(0, "Rooms_List", true);
    // Two passes over the same vector, time first and then space. Order within each list is kept,
    // but a model that mixed the two comes back from a file with its time constraints in front.
    for (bool space : {false, true}) {
      const char* list = space ? "Space_Constraints_List" : "Time_Constraints_List";
      open(0, list);
      for (const Constraint& c : m_.constraints) {
        // IsSpaceKind answers false for Kind::Other, so an unknown constraint brings its own flag
        // from the list it was read from.
        bool isSpace = c.kind == Kind::Other ? c.otherIsSpace : IsSpaceKind(c.kind);
        if (isSpace == space) constraint(c);
      }
      close(0, list, true);
    }
    out_ += "</fet>\n";
    return std::move(out_);
  }

 private:
  void indent(int depth) { out_.append(static_cast<std::size_t>(depth), '\t'); }
  void open(int depth, std::string_view name) {
    indent(depth);
    out_ += fmt::format("<{}>\n", name);
  }
  void close(int depth, std::string_view name, bool blankAfter = false) {
    indent(depth);
    out_ += fmt::format("</{}>\n", name);
    if (blankAfter) out_ += "\n";
  }
  // Values go through `escaped`; names do not, so they must be plain element names, as the
  // literals and the table's tags are. An empty value still gives both tags, which Reader reads
  // back as an empty text.
  void element(int depth, std::string_view name, std::string_view value) {
    indent(depth);
    out_ += fmt::format("<{}>", name);
    escaped(out_, value);
    out_ += fmt::format("</{}>\n", name);
  }

  void namesList(const char* list, const char* countTag, const char* item,
                 const std::vector<std::string>& names) {
    open(0, list);
    element(0, countTag, std::to_string(names.size()));
    for (const std::string& n : names) {
      open(0, item);
      element(1, "Name", n);
      close(0, item);
    }
    close(0, list, true);
  }

  template <class Set>
  void studentsSet(int depth, const Set& s) {
    element(depth, "Name", s.name);
    element(depth, "Number_of_Students", std::to_string(s.students));
    element(depth, "Comments", s.comments);
  }

  void activity(const Activity& a) {
    open(0, "Activity");
    for (const std::string& t : a.teachers) element(1, "Teacher", t);
    element(1, "Subject", a.subject);
    for (const std::string& t : a.tags) element(1, "Activity_Tag", t);
    for (const std::string& s : a.students) element(1, "Students", s);
    element(1, "Duration", std::to_string(a.duration));
    element(1, "Total_Duration", std::to_string(a.totalDuration));
    element(1, "Id", std::to_string(a.id));
    element(1, "Activity_Group_Id", std::to_string(a.groupId));
    element(1, "Active", a.active ? "true" : "false");
    element(1, "Comments", a.comments);
    close(0, "Activity");
  }

  // A negative day is one left open in a StartSlot and gives an empty name. Otherwise `d` must be
  // below the number of days.
  std::string dayName(int d) const { return d < 0 ? "" : m_.days[static_cast<std::size_t>(d)]; }
  // Both open ends meet here: -1 from a StartSlot without an hour, and the number of hours from an
  // Interval that runs to the end of the day. Both give an empty name, which readField turns back
  // into the same number.
  std::string hourName(int h) const {
    return h < 0 || h >= static_cast<int>(m_.hours.size()) ? ""
                                                           : m_.hours[static_cast<std::size_t>(h)];
  }

  void constraint(const Constraint& c) {
    if (c.kind == Kind::Other) {
      // This is XML already, with its own tags and entities; passing it through `escaped` would
      // turn its markup into text.
      out_ += c.otherXml;
      out_ += "\n";
      return;
    }
    const KindInfo& info = kindInfo(c.kind);
    open(0, info.element);
    // fmt prints the shortest digits that read back as the same double, so 99.5 stays 99.5 over
    // any number of readings and writings.
    element(1, "Weight_Percentage", fmt::format("{}", c.weight));
    std::size_t nextId = 0;  // the Id fields of one kind take the activities in turn
    for (const Field& f : info.fields) {
      switch (f.type) {
        case F::Text:
          element(1, f.tag, c.*f.text);
          break;
        case F::Number:
          element(1, f.tag, std::to_string(c.*f.number));
          break;
        case F::Flag:
          element(1, f.tag, c.flag ? "true" : "false");
          break;
        case F::Duration:
          element(1, f.tag, c.duration ? std::to_string(*c.duration) : std::string());
          break;
        case F::Ids:
          element(1, f.countTag, std::to_string(c.activities.size()));
          for (int id : c.activities) element(1, f.tag, std::to_string(id));
          break;
        case F::Id:
          // With activities {12, 15}, TwoActivitiesGrouped writes 12 under its first tag and 15
          // under its second. An id that is missing gives an empty element instead of reading past
          // the end.
          element(1, f.tag,
                  nextId < c.activities.size() ? std::to_string(c.activities[nextId]) : "");
          ++nextId;
          break;
        case F::Slots:
          element(1, f.countTag, std::to_string(c.slots.size()));
          for (const Slot& s : c.slots) {
            open(1, f.tag);
            element(2, f.dayTag, dayName(s.day));
            element(2, f.hourTag, hourName(s.hour));
            close(1, f.tag);
          }
          break;
        case F::StartSlot: {
          Slot s = c.slots.empty() ? Slot{-1, -1} : c.slots[0];
          element(1, f.dayTag, dayName(s.day));
          element(1, f.hourTag, hourName(s.hour));
          break;
        }
        case F::Rooms:
          element(1, f.countTag, std::to_string(c.rooms.size()));
          for (const std::string& r : c.rooms) element(1, f.tag, r);
          break;
        case F::Interval:
          element(1, f.tag, hourName(c.*f.number));
          break;
      }
    }
    element(1, "Active", c.active ? "true" : "false");
    element(1, "Comments", c.comments);
    close(0, info.element);
  }

  const Model& m_;
  std::string out_;
};

std::string_view withoutByteOrderMark(std::string_view data) {
  // The mark is three bytes in UTF-8. Dropping it moves the elements' byte ranges, which
  // ReadFetTimetable does not use; it reports only lines and columns.
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  return data;
}

}  // namespace

// Relies on the order of the enum: the space kinds stand together from BasicCompulsorySpace up to,
// but not including, Other. A new space kind must go between those two, a new time kind before
// them.
bool IsSpaceKind(Kind k) { return k >= Kind::BasicCompulsorySpace && k < Kind::Other; }

// `root` lives here until Read returns, which is what keeps the element pointers in Reader valid.
// The same untouched `data` goes to the parser and to Reader, so that the byte ranges fit.
base::Result<FetImport> ReadFet(std::string_view data) {
  // Expat reads a byte-order mark itself; positions stay those of the whole text.
  base::Result<detail::Element> root = detail::ParseXml(data);
  if (!root) return root.error();
  return Reader(data).Read(*root);
}

std::string WriteFet(const Model& model) { return Writer(model).Write(); }

// Reads placements against a model that is already loaded: every id, day, hour and non-empty room
// must exist in it. The result follows the order of the file and may cover only some of the
// activities, since those the file leaves out are not reported.
base::Result<Timetable> ReadFetTimetable(std::string_view data, const Model& model) {
  base::Result<detail::Element> root = detail::ParseXml(withoutByteOrderMark(data));
  if (!root) return root.error();
  if (root->name != "Activities_Timetable")
    return at(*root, fmt::format("expected <Activities_Timetable>, found <{}>", root->name));
  std::map<std::string, int, std::less<>> days, hours;
  for (std::size_t i = 0; i < model.days.size(); ++i) days[model.days[i]] = static_cast<int>(i);
  for (std::size_t i = 0; i < model.hours.size(); ++i) hours[model.hours[i]] = static_cast<int>(i);
  std::set<std::string, std::less<>> rooms;
  for (const Room& r : model.rooms) rooms.insert(r.name);
  std::set<int> ids, placed;
  for (const Activity& a : model.activities) ids.insert(a.id);

  Timetable out;
  for (const Element& e : root->children) {
    if (e.name != "Activity")
      return at(e,
                fmt::format("expected <Activity> in <Activities_Timetable>, found <{}>", e.name));
    const Element *id = nullptr, *day = nullptr, *hour = nullptr, *room = nullptr;
    for (const Element& c : e.children) {
      if (c.name == "Id") id = &c;
      if (c.name == "Day") day = &c;
      if (c.name == "Hour") hour = &c;
      if (c.name == "Room") room = &c;  // other children (a room's parts) are not ours
    }
    if (!id || !day || !hour) return at(e, "<Activity> needs an <Id>, a <Day> and an <Hour>");
    Placement p;
    auto [ptr, ec] =
        std::from_chars(id->text.data(), id->text.data() + id->text.size(), p.activity);
    if (ec != std::errc() || ptr != id->text.data() + id->text.size() || id->text.empty())
      return at(*id, fmt::format("expected a whole number in <Id>, found {}", shown(id->text)));
    if (!ids.count(p.activity)) return at(*id, fmt::format("unknown activity id {}", p.activity));
    if (!placed.insert(p.activity).second)
      return at(*id, fmt::format("activity {} is placed twice", p.activity));
    auto d = days.find(day->text);
    if (d == days.end()) return at(*day, fmt::format("unknown day {}", shown(day->text)));
    auto h = hours.find(hour->text);
    if (h == hours.end()) return at(*hour, fmt::format("unknown hour {}", shown(hour->text)));
    p.start = {d->second, h->second};
    // Room is optional. Missing or empty, it leaves p.room empty, and only a name is looked up.
    if (room) {
      if (!room->text.empty() && !rooms.count(room->text))
        return at(*room, fmt::format("unknown room {}", shown(room->text)));
      p.room = room->text;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Writes the placements in the order given, with an empty Room for a lesson that has none;
// ReadFetTimetable accepts that. The `at` calls throw std::out_of_range for a day or hour outside
// the model, including -1, which the cast turns into a huge index.
std::string WriteFetTimetable(const Model& model, const Timetable& timetable) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Activities_Timetable>\n";
  for (const Placement& p : timetable) {
    out += fmt::format("<Activity>\n\t<Id>{}</Id>\n\t<Day>", p.activity);
    escaped(out, model.days.at(static_cast<std::size_t>(p.start.day)));
    out += "</Day>\n\t<Hour>";
    escaped(out, model.hours.at(static_cast<std::size_t>(p.start.hour)));
    out += "</Hour>\n\t<Room>";
    escaped(out, p.room);
    out += "</Room>\n</Activity>\n";
  }
  out += "</Activities_Timetable>\n";
  return out;
}

}  // namespace timetable
