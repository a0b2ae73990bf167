/*
 * Translates a timetable model and its locked placements into a Problem made of integer indices:
 * resources, lessons with their possible starts and rooms, and weighted rules and links. Names and
 * activity ids are resolved first, then each active constraint is sorted by kind and weight.
 * Compulsory times and rooms narrow what a lesson may take, while other constraints become rules
 * on resources or links on lessons. The closing steps combine the collected masks, apply the locks
 * and build the reverse indices. Findings that make a timetable impossible are gathered as text in
 * the Problem's reasons and do not stop the work.
 */
#include "timetable/detail/problem.h"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <set>

namespace timetable::detail {
namespace {

// The one test for a compulsory constraint; weights below the threshold are preferences to be
// counted.
bool isMust(const Constraint& c) { return c.weight >= mustWeight; }

void sortUnique(std::vector<int>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Serves for one Run, which moves the Problem out. It keeps references to the model and the locked
// timetable, so both must outlive it. Teacher, students and room names are looked up with at(),
// which throws std::out_of_range for a name the model does not declare; an activity id without a
// lesson is skipped instead.
class Compiler {
 public:
  Compiler(const Model& m, const Timetable& locked) : m_(m), locked_(locked) {}

  // The order matters. Lessons need the resource indices, constraints need both, finishDomains
  // lets a locked room replace what finishRooms chose, and explainLoads reads the lesson lists and
  // closed slots that finishDomains fills.
  Problem Run() {
    p_.days = static_cast<int>(m_.days.size());
    p_.hours = static_cast<int>(m_.hours.size());
    p_.breakSlot.assign(static_cast<std::size_t>(p_.Slots()), 0);
    // An oversized week is only recorded, and the compilation goes on, so the other reasons are
    // reported along with it.
    if (p_.days > maxDays || p_.hours > maxHours)
      p_.reasons.push_back(
          fmt::format("the week has {} days of {} hours; at most {} days of {} "
                      "hours can be timetabled",
                      p_.days, p_.hours, maxDays, maxHours));
    addResources();
    addLessons();
    // Sized here because the number of resources is final once addResources has run.
    hardUnavailable_.assign(p_.resources.size(),
                            std::vector<char>(static_cast<std::size_t>(p_.Slots()), 0));
    for (const Constraint& c : m_.constraints)
      if (c.active && c.weight > 0) add(c);  // a weight of 0 asks nothing
    finishRooms();
    finishDomains();
    explainLoads();
    return std::move(p_);
  }

 private:
  // Slots run day by day: with 6 hours a day, day 2 hour 3 is slot 15. Consecutive hours of a day
  // are therefore consecutive slots, and the slot after a day's last hour belongs to the next day.
  int slot(int day, int hour) const { return day * p_.hours + hour; }
  std::size_t slots() const { return static_cast<std::size_t>(p_.Slots()); }

  // The index returned stays valid, since resources are only ever appended.
  int resource(Resource::Kind kind, const std::string& name) {
    p_.resources.push_back({kind, name, {}, {}, {}});
    return static_cast<int>(p_.resources.size()) - 1;
  }

  // Teachers, then the smallest students sets (each name once, however many groups share
  // it), then rooms; every students set maps to the smallest sets inside it.
  void addResources() {
    for (const Teacher& t : m_.teachers) teachers_[t.name] = resource(Resource::Teacher, t.name);
    std::map<std::string, int> smallest;
    // A name seen again gets the index made the first time. A subgroup shared by two groups is
    // thus one resource, and lessons of either group meet on it.
    auto smallestSet = [&](const std::string& name) {
      auto [it, added] = smallest.emplace(name, 0);
      if (added) it->second = resource(Resource::Students, name);
      return it->second;
    };
    // A year or group with nothing inside is its own smallest set. If year Y has group G with
    // subgroups S1 and S2, and group H with none, then Y maps to S1, S2 and H, G to S1 and S2, and
    // H to itself.
    for (const Year& y : m_.years) {
      // This reference survives the insertions below because std::map does not move its elements.
      std::vector<int>& year = students_[y.name];
      if (y.groups.empty()) year.push_back(smallestSet(y.name));
      for (const Group& g : y.groups) {
        std::vector<int>& group = students_[g.name];
        if (g.subgroups.empty()) group.push_back(smallestSet(g.name));
        for (const Subgroup& s : g.subgroups) {
          int r = smallestSet(s.name);
          group.push_back(r);
          students_[s.name].push_back(r);
        }
        year.insert(year.end(), group.begin(), group.end());
      }
    }
    // A year whose groups share a subgroup has collected it more than once by now.
    for (auto& [name, set] : students_) sortUnique(set);
    for (const Room& r : m_.rooms) rooms_[r.name] = resource(Resource::Room, r.name);
  }

  void addLessons() {
    for (std::size_t i = 0; i < m_.activities.size(); ++i) {
      const Activity& a = m_.activities[i];
      // An inactive activity gets no lesson and no entry in lessonById_, so lesson indices and
      // activity indices can differ. Lesson::activity leads back to the activity.
      if (!a.active) continue;
      Lesson l{static_cast<int>(i), a.duration, {}, {}, {}, {}};
      for (const std::string& t : a.teachers) l.resources.push_back(teachers_.at(t));
      for (const std::string& s : a.students) {
        const std::vector<int>& set = students_.at(s);
        l.resources.insert(l.resources.end(), set.begin(), set.end());
      }
      // An activity that names both a year and one of its groups reaches the same smallest sets
      // twice. Without this its hours would count double in explainLoads.
      sortUnique(l.resources);
      lessonById_[a.id] = static_cast<int>(p_.lessons.size());
      p_.lessons.push_back(std::move(l));
    }
  }

  // Ids of inactive or unknown activities drop out, so a constraint on three activities with one
  // inactive goes on with the other two.
  std::vector<int> lessonsOf(const std::vector<int>& ids) {
    std::vector<int> out;
    for (int id : ids) {
      auto it = lessonById_.find(id);
      if (it != lessonById_.end()) out.push_back(it->second);
    }
    return out;
  }

  // An empty name means every teacher, which lets the single-teacher and all-teachers kinds share
  // their cases in add.
  std::vector<int> teachersOf(const Constraint& c) {
    std::vector<int> out;
    if (!c.teacher.empty()) {
      out.push_back(teachers_.at(c.teacher));
    } else {
      for (auto& [name, r] : teachers_) out.push_back(r);
    }
    return out;
  }

  // A rule on a year or group lands on each smallest set inside it, not on the year as a whole. An
  // empty name gives every smallest set.
  std::vector<int> studentsOf(const Constraint& c) {
    if (!c.students.empty()) return students_.at(c.students);
    std::vector<int> out;
    for (std::size_t r = 0; r < p_.resources.size(); ++r)
      if (p_.resources[r].kind == Resource::Students) out.push_back(static_cast<int>(r));
    return out;
  }

  // A negative day or hour matches any: {2, -1} marks the whole of day 2, and {-1, 0} the first
  // hour of every day. A slot outside the week marks nothing.
  std::vector<char> slotMask(const std::vector<Slot>& list) {
    std::vector<char> mask(slots(), 0);
    for (const Slot& s : list) {
      for (int d = 0; d < p_.days; ++d)
        for (int h = 0; h < p_.hours; ++h)
          if ((s.day < 0 || s.day == d) && (s.hour < 0 || s.hour == h))
            mask[static_cast<std::size_t>(slot(d, h))] = 1;
    }
    return mask;
  }

  // Each resource gets its own copy. The weight is set here, which is why the rules built in add
  // leave it out.
  void rule(const std::vector<int>& resources, const Constraint& c, Rule r) {
    r.weight = c.weight;
    for (int res : resources) p_.resources[static_cast<std::size_t>(res)].rules.push_back(r);
  }

  void notAvailable(const std::vector<int>& resources, const Constraint& c) {
    std::vector<char> mask = slotMask(c.slots);
    bool room = !resources.empty() &&
                p_.resources[static_cast<std::size_t>(resources[0])].kind == Resource::Room;
    // A compulsory absence is held apart from the rules, so that finishDomains can strike out the
    // starts it rules out. A preference stays a weighted rule.
    if (isMust(c) && !room) {
      for (int r : resources)
        for (std::size_t s = 0; s < slots(); ++s)
          if (mask[s]) hardUnavailable_[static_cast<std::size_t>(r)][s] = 1;
      return;
    }
    rule(resources, c, {.type = Rule::NotAvailable, .slots = mask});
  }

  // The lessons a filtered kind is about: every condition it names must match.
  std::vector<int> matching(const Constraint& c) {
    std::vector<int> out;
    for (std::size_t i = 0; i < p_.lessons.size(); ++i) {
      const Activity& a = m_.activities[static_cast<std::size_t>(p_.lessons[i].activity)];
      auto has = [](const std::vector<std::string>& v, const std::string& x) {
        return std::find(v.begin(), v.end(), x) != v.end();
      };
      if (!c.teacher.empty() && !has(a.teachers, c.teacher)) continue;
      // Names are compared as the activity lists them: a filter on a year does not match an
      // activity that lists only one of its groups.
      if (!c.students.empty() && !has(a.students, c.students)) continue;
      if (!c.subject.empty() && a.subject != c.subject) continue;
      if (!c.activityTag.empty() && !has(a.tags, c.activityTag)) continue;
      if (c.duration && a.duration != *c.duration) continue;
      out.push_back(static_cast<int>(i));
    }
    return out;
  }

  // The n-th lesson (from 1, in id order) of each weekly activity among `lessons`.
  std::vector<int> components(const std::vector<int>& lessons, int n) {
    std::map<int, std::vector<std::pair<int, int>>> byGroup;  // group -> (id, lesson)
    for (int l : lessons) {
      const Activity& a =
          m_.activities[static_cast<std::size_t>(p_.lessons[static_cast<std::size_t>(l)].activity)];
      // An activity with groupId 0 forms a group of one under its own id.
      byGroup[a.groupId ? a.groupId : a.id].push_back({a.id, l});
    }
    std::vector<int> out;
    for (auto& [group, members] : byGroup) {
      std::sort(members.begin(), members.end());
      // With ids 12, 10 and 11 in one group, n = 2 picks the lesson of activity 11. A group with
      // fewer than n members adds nothing. Positions count only the lessons passed in, so an
      // inactive activity or one filtered out shifts those after it.
      if (n >= 1 && n <= static_cast<int>(members.size()))
        out.push_back(members[static_cast<std::size_t>(n - 1)].second);
    }
    return out;
  }

  // A preferred time on each lesson: a must narrows where it may start, a preference is a
  // link that counts it.
  void preferredTime(const std::vector<int>& lessons, const Constraint& c, Kind kind) {
    std::vector<char> mask = slotMask(c.slots);
    for (int l : lessons) {
      if (isMust(c)) {
        // Held back until finishDomains, where several compulsory times on one lesson are
        // intersected.
        mustTimes_.push_back({l, kind, mask});
      } else {
        link({l}, c, kind).allowed = mask;
      }
    }
  }

  // The reference returned is good only until the next link is added, since growing the vector may
  // move its elements. Callers fill in the mask at once.
  Link& link(std::vector<int> lessons, const Constraint& c, Kind kind) {
    p_.links.push_back({kind, c.weight, std::move(lessons), c.value, c.flag, {}, {}});
    return p_.links.back();
  }

  void preferredRooms(const std::vector<int>& lessons, const Constraint& c,
                      const std::vector<std::string>& names) {
    // The mask is indexed by resource, not by room number, so masks from several constraints can
    // be combined entry by entry.
    std::vector<char> allowed(p_.resources.size(), 0);
    for (const std::string& n : names) allowed[static_cast<std::size_t>(rooms_.at(n))] = 1;
    for (int l : lessons) {
      if (isMust(c)) {
        mustRooms_[l].push_back(allowed);
      } else {
        link({l}, c, Kind::ActivityPreferredRoom).roomAllowed = allowed;
        // The rooms are kept besides the link because they also serve as the lesson's candidates
        // when no compulsory list exists.
        softRooms_[l].push_back(allowed);
      }
    }
  }

  // A fresh filter keeps the constraint's teacher, students and duration out of the match; an
  // empty subject or tag does not filter.
  std::vector<int> bySubjectAndTag(const std::string& subject, const std::string& tag) {
    Constraint filter;
    filter.subject = subject;
    filter.activityTag = tag;
    return matching(filter);
  }

  // Gives each constraint one of three forms: a rule on the resources it concerns, a link on the
  // lessons it concerns, or a narrowing of times or rooms applied later. Related kinds are folded
  // together, so the Problem holds fewer kinds than the model.
  void add(const Constraint& c) {
    switch (c.kind) {
      case Kind::BasicCompulsoryTime:
      case Kind::BasicCompulsorySpace:
      case Kind::Other:
        return;
      case Kind::BreakTimes: {
        // A break is one whatever its weight: nothing is taught in it.
        std::vector<char> mask = slotMask(c.slots);
        for (std::size_t s = 0; s < slots(); ++s) p_.breakSlot[s] |= mask[s];
        return;
      }
      case Kind::TeacherNotAvailableTimes:
        return notAvailable(teachersOf(c), c);
      case Kind::StudentsSetNotAvailableTimes:
        return notAvailable(studentsOf(c), c);
      case Kind::RoomNotAvailableTimes:
        // Stays a rule even at compulsory weight. A lesson may have several candidate rooms, so
        // one room's absence cannot by itself rule out a start.
        return rule({rooms_.at(c.room)}, c,
                    {.type = Rule::NotAvailable, .slots = slotMask(c.slots)});
      case Kind::TeacherMaxHoursDaily:
      case Kind::TeachersMaxHoursDaily:
        return rule(teachersOf(c), c, {.type = Rule::MaxHoursDaily, .value = c.value});
      case Kind::TeacherMinHoursDaily:
        return rule(teachersOf(c), c,
                    {.type = Rule::MinHoursDaily, .value = c.value, .flag = c.flag});
      case Kind::TeacherMaxDaysPerWeek:
      case Kind::TeachersMaxDaysPerWeek:
        return rule(teachersOf(c), c, {.type = Rule::MaxDaysPerWeek, .value = c.value});
      case Kind::TeacherMinDaysPerWeek:
      case Kind::TeachersMinDaysPerWeek:
        return rule(teachersOf(c), c, {.type = Rule::MinDaysPerWeek, .value = c.value});
      case Kind::TeacherMaxGapsPerWeek:
      case Kind::TeachersMaxGapsPerWeek:
        return rule(teachersOf(c), c, {.type = Rule::MaxGapsPerWeek, .value = c.value});
      case Kind::TeacherMaxGapsPerDay:
      case Kind::TeachersMaxGapsPerDay:
        return rule(teachersOf(c), c, {.type = Rule::MaxGapsPerDay, .value = c.value});
      case Kind::TeacherMaxHoursContinuously:
      case Kind::TeachersMaxHoursContinuously:
        return rule(teachersOf(c), c, {.type = Rule::MaxHoursContinuously, .value = c.value});
      case Kind::TeacherIntervalMaxDaysPerWeek:
        return rule(teachersOf(c), c,
                    {.type = Rule::IntervalMaxDaysPerWeek,
                     .value = c.value,
                     .from = c.intervalStart,
                     .to = c.intervalEnd});
      case Kind::StudentsMaxGapsPerWeek:
      case Kind::StudentsSetMaxGapsPerWeek:
        return rule(studentsOf(c), c, {.type = Rule::MaxGapsPerWeek, .value = c.value});
      case Kind::StudentsEarlyMaxBeginningsAtSecondHour:
        return rule(studentsOf(c), c,
                    {.type = Rule::EarlyMaxBeginningsAtSecondHour, .value = c.value});
      case Kind::StudentsMinHoursDaily:
      case Kind::StudentsSetMinHoursDaily:
        return rule(studentsOf(c), c,
                    {.type = Rule::MinHoursDaily, .value = c.value, .flag = c.flag});
      case Kind::StudentsSetMaxHoursDaily:
        return rule(studentsOf(c), c, {.type = Rule::MaxHoursDaily, .value = c.value});
      case Kind::StudentsSetIntervalMaxDaysPerWeek:
        return rule(studentsOf(c), c,
                    {.type = Rule::IntervalMaxDaysPerWeek,
                     .value = c.value,
                     .from = c.intervalStart,
                     .to = c.intervalEnd});
      case Kind::MinDaysBetweenActivities:
      case Kind::MinGapsBetweenActivities:
      case Kind::ActivitiesSameStartingTime:
      case Kind::TwoActivitiesGrouped: {
        std::vector<int> lessons = lessonsOf(c.activities);
        // These kinds relate lessons to each other, so with fewer than two left there is nothing
        // to compare.
        if (lessons.size() >= 2) link(std::move(lessons), c, c.kind);
        return;
      }
      // The rule goes on each students set of the lesson and carries the lesson's index; its
      // teachers are left out.
      case Kind::ActivityEndsStudentsDay:
        for (int l : lessonsOf(c.activities)) {
          std::vector<int> students;
          for (int r : p_.lessons[static_cast<std::size_t>(l)].resources)
            if (p_.resources[static_cast<std::size_t>(r)].kind == Resource::Students)
              students.push_back(r);
          rule(students, c, {.type = Rule::EndsDay, .lesson = l});
        }
        return;
      case Kind::ActivityPreferredStartingTime:
      case Kind::ActivityPreferredStartingTimes:
        return preferredTime(lessonsOf(c.activities), c, Kind::ActivityPreferredStartingTimes);
      case Kind::ActivityPreferredTimeSlots:
        return preferredTime(lessonsOf(c.activities), c, Kind::ActivityPreferredTimeSlots);
      case Kind::ActivitiesPreferredStartingTimes:
        return preferredTime(matching(c), c, Kind::ActivityPreferredStartingTimes);
      case Kind::ActivitiesPreferredTimeSlots:
        return preferredTime(matching(c), c, Kind::ActivityPreferredTimeSlots);
      case Kind::SubactivitiesPreferredStartingTimes:
        // The filter applies first, and the n-th lesson is then counted among those that passed.
        return preferredTime(components(matching(c), c.component), c,
                             Kind::ActivityPreferredStartingTimes);
      case Kind::ActivityPreferredRoom:
        return preferredRooms(lessonsOf(c.activities), c, {c.room});
      case Kind::SubjectPreferredRoom:
        return preferredRooms(bySubjectAndTag(c.subject, ""), c, {c.room});
      case Kind::SubjectPreferredRooms:
        return preferredRooms(bySubjectAndTag(c.subject, ""), c, c.rooms);
      case Kind::ActivityTagPreferredRoom:
        return preferredRooms(bySubjectAndTag("", c.activityTag), c, {c.room});
      case Kind::SubjectActivityTagPreferredRoom:
        return preferredRooms(bySubjectAndTag(c.subject, c.activityTag), c, {c.room});
    }
  }

  // A lesson's rooms: those every required room list allows, else those it would rather
  // have; a lesson nothing says a room about takes none.
  void finishRooms() {
    for (std::size_t l = 0; l < p_.lessons.size(); ++l) {
      Lesson& lesson = p_.lessons[l];
      int li = static_cast<int>(l);
      std::vector<char> allowed;
      if (mustRooms_.count(li)) {
        // Starting from all ones, each list removes what it lacks: lists {A, B} and {B, C} leave
        // B. The entries of teachers and students vanish with the first list, which has zeros
        // there.
        allowed.assign(p_.resources.size(), 1);
        for (const std::vector<char>& must : mustRooms_[li])
          for (std::size_t r = 0; r < allowed.size(); ++r) allowed[r] &= must[r];
      } else if (softRooms_.count(li)) {
        // Preferences add up instead: lists {A} and {C} offer both A and C, and the links made
        // earlier weigh the choice.
        allowed.assign(p_.resources.size(), 0);
        for (const std::vector<char>& soft : softRooms_[li])
          for (std::size_t r = 0; r < allowed.size(); ++r) allowed[r] |= soft[r];
      }
      for (std::size_t r = 0; r < allowed.size(); ++r)
        if (allowed[r]) lesson.rooms.push_back(static_cast<int>(r));
      // An empty mask means that no constraint mentioned a room, which is no failure.
      if (!allowed.empty() && lesson.rooms.empty())
        p_.reasons.push_back(
            fmt::format("{} needs a room that is in every one of its room lists, "
                        "and there is none",
                        describe(lesson)));
    }
  }

  // Fixes where each lesson may start, then fills the reverse indices from resources and lessons.
  // It must follow finishRooms and all constraints, because it reads the rooms, masks and links
  // they leave.
  void finishDomains() {
    std::map<int, const Placement*> locked;
    for (const Placement& p : locked_) {
      auto it = lessonById_.find(p.activity);
      // If an activity is placed twice, the later placement wins; one whose activity has no lesson
      // is ignored.
      if (it != lessonById_.end()) locked[it->second] = &p;
    }
    std::vector<std::vector<char>> allowed(p_.lessons.size());
    for (const auto& [l, kind, mask] : mustTimes_) {
      std::vector<char>& a = allowed[static_cast<std::size_t>(l)];
      // An empty vector stands for no compulsory time. Once filled with ones it is only ever
      // cleared, so several constraints intersect.
      if (a.empty()) a.assign(slots(), 1);
      const Lesson& lesson = p_.lessons[static_cast<std::size_t>(l)];
      for (int d = 0; d < p_.days; ++d)
        for (int h = 0; h < p_.hours; ++h) {
          // Preferred starting times test the first hour alone, preferred time slots every hour
          // the lesson covers. If only hours 1 and 2 of a day are marked, a 2-hour lesson passes
          // the first test at 1 and 2, but the second only at 1, since from 2 it would also cover
          // hour 3. Starts that run past the day's end are dropped in the loop further down.
          bool ok = kind == Kind::ActivityPreferredStartingTimes
                        ? mask[static_cast<std::size_t>(slot(d, h))] != 0
                        : true;
          if (kind == Kind::ActivityPreferredTimeSlots)
            for (int k = 0; k < lesson.duration && h + k < p_.hours; ++k)
              ok = ok && mask[static_cast<std::size_t>(slot(d, h + k))];
          if (!ok) a[static_cast<std::size_t>(slot(d, h))] = 0;
        }
    }
    for (std::size_t l = 0; l < p_.lessons.size(); ++l) {
      Lesson& lesson = p_.lessons[l];
      if (lesson.duration > p_.hours) {
        p_.reasons.push_back(fmt::format("{} lasts {} hours, longer than the {}-hour day",
                                         describe(lesson), lesson.duration, p_.hours));
        // Leaves the starts empty and skips the checks below, which would add a second reason for
        // the same lesson.
        continue;
      }
      auto lockedAt = locked.find(static_cast<int>(l));
      // The bound on h keeps a lesson within one day: in a 6-hour day a 2-hour lesson starts at
      // hour 4 at the latest.
      for (int d = 0; d < p_.days; ++d)
        for (int h = 0; h + lesson.duration <= p_.hours; ++h) {
          int s = slot(d, h);
          // A lock overrides breaks, unavailable times and compulsory times: none of them is
          // checked, and only its own start is kept, provided the lesson fits in the day from
          // there.
          if (lockedAt != locked.end()) {
            if (lockedAt->second->start == Slot{d, h}) lesson.starts.push_back(s);
            continue;
          }
          if (!allowed[l].empty() && !allowed[l][static_cast<std::size_t>(s)]) continue;
          bool ok = true;
          // The loop stops at the first hour that fails, so the plain assignment to `ok` cannot
          // undo an earlier refusal.
          for (int k = 0; k < lesson.duration && ok; ++k) {
            std::size_t at = static_cast<std::size_t>(s + k);
            ok = !p_.breakSlot[at];
            for (int r : lesson.resources)
              ok = ok && !hardUnavailable_[static_cast<std::size_t>(r)][at];
          }
          if (ok) lesson.starts.push_back(s);
        }
      // The locked room replaces the candidates from finishRooms, even when it is not among them.
      // A lock without a room leaves them as they were.
      if (lockedAt != locked.end() && !lockedAt->second->room.empty())
        lesson.rooms = {rooms_.at(lockedAt->second->room)};
      if (lesson.starts.empty() && lockedAt != locked.end()) {
        p_.reasons.push_back(
            fmt::format("{} is locked where it does not fit in the day", describe(lesson)));
      } else if (lesson.starts.empty()) {
        p_.reasons.push_back(
            fmt::format("{} has no period it may start in: its teachers' and classes' "
                        "unavailable times, the breaks and the times it must start "
                        "at leave none",
                        describe(lesson)));
      }
    }
    // Merges breaks and compulsory absences into one mask per resource. For a room that means the
    // breaks alone, as its absences are kept as rules.
    for (std::size_t r = 0; r < p_.resources.size(); ++r) {
      Resource& res = p_.resources[r];
      res.offSlot.assign(slots(), 0);
      for (std::size_t s = 0; s < slots(); ++s)
        res.offSlot[s] = p_.breakSlot[s] || hardUnavailable_[r][s];
    }
    // A room lists every lesson that might use it, whereas a teacher or students set lists those
    // it certainly has. This has to come after locked rooms are settled.
    for (std::size_t l = 0; l < p_.lessons.size(); ++l) {
      for (int r : p_.lessons[l].resources)
        p_.resources[static_cast<std::size_t>(r)].lessons.push_back(static_cast<int>(l));
      for (int r : p_.lessons[l].rooms)
        p_.resources[static_cast<std::size_t>(r)].lessons.push_back(static_cast<int>(l));
    }
    // Links are complete by now, so their positions can be handed to the lessons.
    for (std::size_t k = 0; k < p_.links.size(); ++k)
      for (int l : p_.links[k].lessons)
        p_.lessons[static_cast<std::size_t>(l)].links.push_back(static_cast<int>(k));
  }

  // Hours against periods, for each teacher and each smallest students set.
  void explainLoads() {
    // These checks catch only plain shortages; passing them does not mean that a timetable exists.
    for (std::size_t r = 0; r < p_.resources.size(); ++r) {
      const Resource& res = p_.resources[r];
      // A room's list holds candidates, so adding up their hours would overstate its load.
      if (res.kind == Resource::Room) continue;
      int hours = 0;
      for (int l : res.lessons) hours += p_.lessons[static_cast<std::size_t>(l)].duration;
      if (hours == 0) continue;
      // `week` counts the periods outside breaks, and `available` also leaves out compulsory
      // absences. A class with 32 hours in a fully open 30-period week gets the "needs 32 periods"
      // reason; with 30 hours and 28 available periods it gets the one naming both counts.
      int week = 0, available = 0;
      for (std::size_t s = 0; s < slots(); ++s) {
        week += !p_.breakSlot[s];
        available += !res.offSlot[s];
      }
      bool teacher = res.kind == Resource::Teacher;
      if (available == 0) {
        p_.reasons.push_back(fmt::format("{} {} unavailable all week but has {} hours of lessons",
                                         res.name, teacher ? "is" : "are", hours));
      } else if (hours > available && teacher) {
        p_.reasons.push_back(fmt::format("{} has {} hours of lessons and {} available periods",
                                         res.name, hours, available));
      } else if (hours > available && available == week) {
        p_.reasons.push_back(
            fmt::format("{} needs {} periods in a {}-period week", res.name, hours, week));
      } else if (hours > available) {
        p_.reasons.push_back(
            fmt::format("{} needs {} periods and is available for {} of the week's {}", res.name,
                        hours, available, week));
      } else {
        // Reached only when the hours fit the available periods. At most 4 hours a day over 5 days
        // gives 20, so 22 hours of lessons are reported. Days on which the resource is absent
        // still count.
        for (const Rule& rule : res.rules)
          if (rule.type == Rule::MaxHoursDaily && rule.weight >= mustWeight &&
              rule.value * p_.days < hours)
            p_.reasons.push_back(
                fmt::format("{} may have at most {} hours a day, {} in the week, "
                            "but has {} hours of lessons",
                            res.name, rule.value, rule.value * p_.days, hours));
      }
    }
  }

  // Lists students before teachers, as in "Maths for 1A, T1 (activity 12)", and drops the " for "
  // when there are neither.
  std::string describe(const Lesson& l) const {
    const Activity& a = m_.activities[static_cast<std::size_t>(l.activity)];
    std::string who;
    for (const std::string& s : a.students) who += (who.empty() ? "" : ", ") + s;
    for (const std::string& t : a.teachers) who += (who.empty() ? "" : ", ") + t;
    return fmt::format("{}{}{} (activity {})", a.subject, who.empty() ? "" : " for ", who, a.id);
  }

  struct MustTime {
    int lesson;
    Kind kind;
    std::vector<char> mask;
  };

  const Model& m_;
  const Timetable& locked_;
  Problem p_;
  std::map<std::string, int, std::less<>> teachers_, rooms_;
  std::map<std::string, std::vector<int>, std::less<>> students_;
  std::map<int, int> lessonById_;
  // Indexed by resource, then by slot.
  std::vector<std::vector<char>> hardUnavailable_;
  std::vector<MustTime> mustTimes_;
  // Keyed by lesson, with one resource mask for each constraint that applied.
  std::map<int, std::vector<std::vector<char>>> mustRooms_, softRooms_;
};

}  // namespace

// A Problem with reasons is returned like any other, so the caller has to look at them before
// relying on the starts and rooms.
Problem Compile(const Model& model, const Timetable& locked) {
  return Compiler(model, locked).Run();
}

}  // namespace timetable::detail
