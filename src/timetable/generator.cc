/*
 * Runs one independent local search per thread over a compiled Problem and returns the best
 * timetable found. Each worker constructs a placement, steps it until it is perfect, stopped or
 * out of steps, then puts its best back, while the calling thread polls per-thread atomics for
 * progress, cancellation and the time budget. The searches themselves are read only after the
 * workers have joined. Within a search, Construct must come before Step or RestoreBest, and each
 * change stays in a journal until it is accepted or undone.
 */
#include "timetable/generator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <thread>

#include "timetable/detail/problem.h"

namespace timetable {
namespace {

using detail::Link;
using detail::Problem;
using detail::Resource;
using detail::Rule;

// A broken must outweighs any number of broken preferences a school can have.
constexpr double hardWeight = 1e6;

// A broken rule or link adds to one field only: `hard` when its weight reaches mustWeight,
// otherwise `soft`. Clashes on a resource count as hard.
struct Cost {
  int hard = 0;
  double soft = 0;  // in percent: a 95% preference broken once is 95
};

// One search: a placement of every lesson, the cost of each resource's week and of each
// link kept up to date as lessons move, and late-acceptance hill climbing over moves and
// swaps chosen among what is broken.
class Search {
 public:
  // Members are initialised in the order they are declared, so slots_ must stay ahead of occ_,
  // whose size needs it, and occ_ ahead of who_. The problem is held by reference and must outlive
  // the search.
  Search(const Problem& p, std::uint64_t seed, std::int64_t historyLength)
      : p_(p),
        rng_(seed),
        historyLength_(historyLength),
        slots_(p.Slots()),
        occ_(p.resources.size() * static_cast<std::size_t>(slots_), 0),
        who_(occ_.size(), -1),
        start_(p.lessons.size(), 0),
        room_(p.lessons.size(), -1),
        resCost_(p.resources.size()),
        linkCost_(p.links.size()),
        resStamp_(p.resources.size(), 0),
        linkStamp_(p.links.size(), 0),
        hardRes_(p.resources.size()),
        hardLinks_(p.links.size()),
        softRes_(p.resources.size()),
        softLinks_(p.links.size()) {
    // The same starts as in each lesson's list, as a table by slot. The moves that compute a start
    // instead of drawing it from the list check it here in constant time.
    allowedStart_.assign(p.lessons.size(), std::vector<char>(static_cast<std::size_t>(slots_), 0));
    for (std::size_t l = 0; l < p.lessons.size(); ++l)
      for (int s : p.lessons[l].starts) allowedStart_[l][static_cast<std::size_t>(s)] = 1;
  }

  // A first placement: each lesson, most constrained first, where it breaks least.
  void Construct() {
    // Every lesson gets a random place before any is improved, so that the costs below are defined
    // for a complete placement and bestStart can work by differences.
    for (std::size_t l = 0; l < p_.lessons.size(); ++l) {
      const detail::Lesson& lesson = p_.lessons[l];
      start_[l] = lesson.starts[pick(lesson.starts.size())];
      room_[l] = lesson.rooms.empty() ? -1 : lesson.rooms[pick(lesson.rooms.size())];
    }
    std::fill(occ_.begin(), occ_.end(), 0);
    for (std::size_t l = 0; l < p_.lessons.size(); ++l) occupy(static_cast<int>(l), 1);
    for (std::size_t r = 0; r < p_.resources.size(); ++r)
      setResCost(static_cast<int>(r), evalResource(static_cast<int>(r)));
    for (std::size_t k = 0; k < p_.links.size(); ++k)
      setLinkCost(static_cast<int>(k), evalLink(p_.links[k]));
    // Lessons with the fewest starts choose first, and among equals the longer ones. The stable
    // sort leaves remaining ties in index order, which keeps a run repeatable for a given seed.
    std::vector<int> order(p_.lessons.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const detail::Lesson& x = p_.lessons[static_cast<std::size_t>(a)];
      const detail::Lesson& y = p_.lessons[static_cast<std::size_t>(b)];
      if (x.starts.size() != y.starts.size()) return x.starts.size() < y.starts.size();
      return x.duration > y.duration;
    });
    // In the first sweep a lesson is judged against later ones that still stand at random places.
    // The second sweep lets it choose again once all have been placed with care.
    for (int sweep = 0; sweep < 2; ++sweep)
      for (int l : order) bestStart(l);
    current_ = objective();
    keepBest();
    // Filling the history with the present cost means that early steps are compared with the
    // constructed placement.
    history_.assign(static_cast<std::size_t>(historyLength_), current_);
  }

  // One step: a move or a swap, kept if it is no worse than now or than `historyLength`
  // steps ago.
  void Step() {
    // The history is a ring: with a length of 500, step 1203 looks at slot 203, last written at
    // step 703. A step that proposes nothing returns before writing, so its slot keeps the older
    // cost.
    ++steps_;
    if (!propose()) return;
    double next = objective();
    double& past = history_[static_cast<std::size_t>(steps_ % historyLength_)];
    if (next <= current_ || next <= past) {
      // Accepting means forgetting how to undo. The journal has to be empty before the next
      // proposal, or a later revert would take back this change too.
      journal_.clear();
      current_ = next;
      if (current_ < best_) keepBest();
    } else {
      revert();
    }
    past = current_;
  }

  // Puts every lesson back where the best timetable so far has it.
  void RestoreBest() {
    // occupy reads start_ and room_ to find the slots to release, so the lessons must come out
    // before those vectors are overwritten. Every cost is then computed afresh, as nearly
    // everything may have moved.
    for (std::size_t l = 0; l < p_.lessons.size(); ++l) occupy(static_cast<int>(l), -1);
    start_ = bestStart_;
    room_ = bestRoom_;
    for (std::size_t l = 0; l < p_.lessons.size(); ++l) occupy(static_cast<int>(l), 1);
    for (std::size_t r = 0; r < p_.resources.size(); ++r)
      setResCost(static_cast<int>(r), evalResource(static_cast<int>(r)));
    for (std::size_t k = 0; k < p_.links.size(); ++k)
      setLinkCost(static_cast<int>(k), evalLink(p_.links[k]));
    current_ = objective();
  }

  double Best() const { return best_; }
  std::int64_t Steps() const { return steps_; }
  int BestHard() const { return bestHard_; }
  double BestSoft() const { return bestSoft_; }
  const std::vector<int>& BestStarts() const { return bestStart_; }
  const std::vector<int>& BestRooms() const { return bestRoom_; }

  // Lessons that share no teacher, students set or room with another at the same time.
  int Placed() const {
    // The count is taken from occ_, so it describes the placement at hand and not the best one
    // unless RestoreBest has just run. A lesson counts only if each of its hours shows exactly one
    // occupant, itself, on all its resources and its room.
    int placed = 0;
    for (std::size_t l = 0; l < p_.lessons.size(); ++l) {
      bool alone = true;
      forEachResource(static_cast<int>(l), [&](int r) {
        for (int k = 0; k < p_.lessons[l].duration; ++k)
          alone = alone && occ_[index(r, start_[l] + k)] == 1;
      });
      placed += alone;
    }
    return placed;
  }

 private:
  // `n` must be at least 1: with 0 the upper bound n - 1 would wrap round to the largest size.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  double chance() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  std::size_t index(int r, int s) const {
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(slots_) +
           static_cast<std::size_t>(s);
  }
  // Two broken musts and one broken 95% preference give 2000095, so one number orders placements
  // by musts first and preferences second.
  double objective() const { return hard_ * hardWeight + soft_; }

  // The room comes from room_ and not from the lesson's resources, so the visit depends on where
  // the lesson is now. A change of room needs one visit before it and one after.
  template <class Fn>
  void forEachResource(int l, Fn&& fn) const {
    for (int r : p_.lessons[static_cast<std::size_t>(l)].resources) fn(r);
    if (room_[static_cast<std::size_t>(l)] >= 0) fn(room_[static_cast<std::size_t>(l)]);
  }

  // Adds the lesson to its slots with sign 1 and takes it out with -1, always at the place start_
  // and room_ give at the time of the call. Lessons may overlap, so occ_ is a count. who_
  // remembers only the latest arrival and falls back to -1 when that one leaves, even if another
  // remains: ask occ_, not who_, whether a slot is free.
  void occupy(int l, int sign) {
    int s = start_[static_cast<std::size_t>(l)];
    int d = p_.lessons[static_cast<std::size_t>(l)].duration;
    forEachResource(l, [&](int r) {
      for (int k = 0; k < d; ++k) {
        std::size_t i = index(r, s + k);
        occ_[i] = static_cast<std::int16_t>(occ_[i] + sign);
        if (sign > 0) {
          who_[i] = l;
        } else if (who_[i] == l) {
          who_[i] = -1;
        }
      }
    });
  }

  // ---- costs ----

  Cost evalResource(int r) const {
    // The whole week is counted anew from occ_, with nothing carried over from the last
    // evaluation. Clashes come first: three lessons in one slot cost 2. The daily figures are
    // needed only when the resource has rules.
    const Resource& res = p_.resources[static_cast<std::size_t>(r)];
    const std::int16_t* occ = &occ_[index(r, 0)];
    Cost c;
    for (int s = 0; s < slots_; ++s)
      if (occ[s] > 1) c.hard += occ[s] - 1;
    if (res.rules.empty()) return c;
    const int H = p_.hours;
    int hours[detail::maxDays], first[detail::maxDays], last[detail::maxDays],
        gaps[detail::maxDays];
    int busyDays = 0, weekGaps = 0;
    for (int d = 0; d < p_.days; ++d) {
      // first and last stay -1 on an empty day, which the gap loop and the rules below rely on.
      hours[d] = 0, first[d] = -1, last[d] = -1, gaps[d] = 0;
      for (int h = 0; h < H; ++h)
        if (occ[d * H + h]) {
          ++hours[d];
          if (first[d] < 0) first[d] = h;
          last[d] = h;
        }
      // Only hours strictly between the first and the last busy one can be gaps, and those marked
      // in offSlot are not counted. With lessons at hours 0, 1 and 4 and hour 2 off, the day has
      // one gap, hour 3.
      for (int h = first[d] + 1; first[d] >= 0 && h < last[d]; ++h)
        gaps[d] += !occ[d * H + h] && !res.offSlot[static_cast<std::size_t>(d * H + h)];
      busyDays += hours[d] > 0;
      weekGaps += gaps[d];
    }
    for (const Rule& rule : res.rules) {
      int v = 0;
      switch (rule.type) {
        case Rule::MaxHoursDaily:
          for (int d = 0; d < p_.days; ++d) v += hours[d] > rule.value;
          break;
        case Rule::MinHoursDaily:
          // With the flag set, an empty day is exempt; without it, an empty day falls short like
          // any other.
          for (int d = 0; d < p_.days; ++d)
            v += (hours[d] > 0 || !rule.flag) && hours[d] < rule.value;
          break;
        case Rule::MaxDaysPerWeek:
          v = std::max(0, busyDays - rule.value);
          break;
        case Rule::MinDaysPerWeek:
          v = std::max(0, rule.value - busyDays);
          break;
        case Rule::MaxGapsPerWeek:
          v = std::max(0, weekGaps - rule.value);
          break;
        case Rule::MaxGapsPerDay:
          for (int d = 0; d < p_.days; ++d) v += std::max(0, gaps[d] - rule.value);
          break;
        case Rule::MaxHoursContinuously:
          for (int d = 0; d < p_.days; ++d) {
            int run = 0;
            // The loop runs one hour past the end so that a run reaching the last hour is closed
            // and checked too. A run that is too long counts once, however far it exceeds the
            // limit.
            for (int h = 0; h <= H; ++h) {
              if (h < H && occ[d * H + h]) {
                ++run;
              } else {
                v += run > rule.value;
                run = 0;
              }
            }
          }
          break;
        case Rule::IntervalMaxDaysPerWeek: {
          int days = 0;
          for (int d = 0; d < p_.days; ++d) {
            bool busy = false;
            for (int h = rule.from; h < rule.to && h < H; ++h) busy = busy || occ[d * H + h];
            days += busy;
          }
          v = std::max(0, days - rule.value);
          break;
        }
        // A day starting at hour 1 is tolerated up to the rule's value, and one starting later is
        // always broken. With a value of 1 and first hours 0, 1, 1, 2 and an empty day, v is 1 for
        // the late day plus 1 for the second beginning too many. The empty day's -1 matches
        // neither test.
        case Rule::EarlyMaxBeginningsAtSecondHour: {
          int second = 0;
          for (int d = 0; d < p_.days; ++d) {
            second += first[d] == 1;
            v += first[d] > 1;
          }
          v += std::max(0, second - rule.value);
          break;
        }
        case Rule::NotAvailable:
          // Occupants are counted, not slots, so two lessons in the same unavailable slot count
          // twice and moving either away already lowers the cost.
          for (int s = 0; s < slots_; ++s)
            v += rule.slots[static_cast<std::size_t>(s)] ? occ[s] : 0;
          break;
        case Rule::EndsDay: {
          // `end` is the hour after the lesson while last[] is a busy hour itself. A lesson at
          // hours 3 and 4 has end 5: a last busy hour of 4 is fine, and 5 means something follows
          // it. The start is read from start_, which therefore has to be up to date before this is
          // evaluated.
          int s = start_[static_cast<std::size_t>(rule.lesson)];
          int end = s % H + p_.lessons[static_cast<std::size_t>(rule.lesson)].duration;
          v = last[s / H] >= end;
          break;
        }
      }
      if (rule.weight >= detail::mustWeight) {
        c.hard += v;
      } else {
        c.soft += v * rule.weight;
      }
    }
    return c;
  }

  // Computes a link's cost from start_ and room_ alone, without occ_. Most kinds count broken
  // pairs or a single yes or no, and a kind not listed costs nothing.
  Cost evalLink(const Link& k) const {
    const int H = p_.hours;
    auto day = [&](int l) { return start_[static_cast<std::size_t>(l)] / H; };
    auto begin = [&](int l) { return start_[static_cast<std::size_t>(l)] % H; };
    auto end = [&](int l) { return begin(l) + p_.lessons[static_cast<std::size_t>(l)].duration; };
    int v = 0;
    const std::vector<int>& ls = k.lessons;
    switch (k.kind) {
      case Kind::MinDaysBetweenActivities:
        for (std::size_t i = 0; i < ls.size(); ++i)
          for (std::size_t j = i + 1; j < ls.size(); ++j) {
            // Every pair is judged. With a value of 2 and lessons on days 0, 1 and 1, all three
            // pairs are too close and v is 3. With the flag, a pair on the same day that does not
            // follow on directly counts once more, which favours joining the two.
            int apart = std::abs(day(ls[i]) - day(ls[j]));
            if (apart < k.value) ++v;
            if (apart == 0 && k.flag && end(ls[i]) != begin(ls[j]) && end(ls[j]) != begin(ls[i]))
              ++v;
          }
        break;
      case Kind::MinGapsBetweenActivities:
        for (std::size_t i = 0; i < ls.size(); ++i)
          for (std::size_t j = i + 1; j < ls.size(); ++j)
            if (day(ls[i]) == day(ls[j])) {
              // The gap runs from the end of the earlier lesson to the start of the later. Lessons
              // that overlap give a negative gap, which is below any value from 0 up.
              int gap = begin(ls[i]) < begin(ls[j]) ? begin(ls[j]) - end(ls[i])
                                                    : begin(ls[i]) - end(ls[j]);
              v += gap < k.value;
            }
        break;
      case Kind::ActivitiesSameStartingTime:
        for (std::size_t i = 0; i < ls.size(); ++i)
          for (std::size_t j = i + 1; j < ls.size(); ++j)
            v += start_[static_cast<std::size_t>(ls[i])] != start_[static_cast<std::size_t>(ls[j])];
        break;
      case Kind::TwoActivitiesGrouped:
        v = !(day(ls[0]) == day(ls[1]) &&
              (end(ls[0]) == begin(ls[1]) || end(ls[1]) == begin(ls[0])));
        break;
      case Kind::ActivityPreferredStartingTimes:
        v = !k.allowed[static_cast<std::size_t>(start_[static_cast<std::size_t>(ls[0])])];
        break;
      case Kind::ActivityPreferredTimeSlots:
        for (int h = 0; h < p_.lessons[static_cast<std::size_t>(ls[0])].duration; ++h)
          v = v ||
              !k.allowed[static_cast<std::size_t>(start_[static_cast<std::size_t>(ls[0])] + h)];
        break;
      case Kind::ActivityPreferredRoom: {
        // A lesson without a room breaks the preference. roomAllowed is indexed by resource
        // number, as room_ holds resources and not positions in the lesson's room list.
        int room = room_[static_cast<std::size_t>(ls[0])];
        v = room < 0 || !k.roomAllowed[static_cast<std::size_t>(room)];
        break;
      }
      default:
        break;
    }
    if (k.weight >= detail::mustWeight) return {v, 0};
    return {0, v * k.weight};
  }

  // The resources and links with something broken, for choosing what to move.
  struct BadSet {
    // `items` lists the members without holes, so one can be drawn at random by index, and
    // `position` says where each stands, or -1. Both adding and removing take constant time.
    explicit BadSet(std::size_t n) : position(n, -1) {}
    std::vector<int> items;
    std::vector<int> position;
    void set(int i, bool bad) {
      int& pos = position[static_cast<std::size_t>(i)];
      if (bad && pos < 0) {
        pos = static_cast<int>(items.size());
        items.push_back(i);
      } else if (!bad && pos >= 0) {
        // The last item fills the hole, so the order of items changes. Clearing `pos` must come
        // last: when the item removed is itself the last one, the line above has just written its
        // position again.
        int last = items.back();
        items[static_cast<std::size_t>(pos)] = last;
        position[static_cast<std::size_t>(last)] = pos;
        items.pop_back();
        pos = -1;
      }
    }
  };

  // The only way to change a resource's cost. The totals move by the difference and the broken
  // sets follow, so objective() needs no pass over the resources. setLinkCost does the same for
  // links.
  void setResCost(int r, Cost c) {
    Cost& old = resCost_[static_cast<std::size_t>(r)];
    hard_ += c.hard - old.hard;
    soft_ += c.soft - old.soft;
    old = c;
    hardRes_.set(r, c.hard > 0);
    softRes_.set(r, c.soft > 0);
  }

  void setLinkCost(int k, Cost c) {
    Cost& old = linkCost_[static_cast<std::size_t>(k)];
    hard_ += c.hard - old.hard;
    soft_ += c.soft - old.soft;
    old = c;
    hardLinks_.set(k, c.hard > 0);
    softLinks_.set(k, c.soft > 0);
  }

  // ---- moves ----

  struct Entry {
    // One undo record. `index` is a lesson, a resource or a link according to `what`, and the
    // other fields hold the values from before the change.
    enum { Lesson, Res, Link } what;
    int index;
    int start, room;  // Lesson
    Cost cost;        // Res, Link
  };

  // Moves lessons to new places (first all out, then all in), then brings the costs of what
  // they touch up to date, noting everything for revert().
  void move(std::initializer_list<std::array<int, 3>> moves) {
    move(std::span(moves.begin(), moves.size()));
  }
  // Each entry is a lesson, its new start and its new room. A lesson may appear only once in a
  // call, since the first loop takes it out once for each entry.
  void move(std::span<const std::array<int, 3>> moves) {
    // A new stamp makes every resource and link untouched again without clearing the stamp arrays.
    ++stamp_;
    for (const auto& [l, s, room] : moves) {
      (void)s, (void)room;
      journal_.push_back({Entry::Lesson,
                          l,
                          start_[static_cast<std::size_t>(l)],
                          room_[static_cast<std::size_t>(l)],
                          {}});
      // Touched here for the room it leaves and again below for the room it enters. With only one
      // of the two, the other room would keep a stale cost.
      touch(l);
      occupy(l, -1);
    }
    for (const auto& [l, s, room] : moves) {
      start_[static_cast<std::size_t>(l)] = s;
      room_[static_cast<std::size_t>(l)] = room;
      occupy(l, 1);
      touch(l);
    }
    // Costs are evaluated only once every lesson is in place, because a lesson moved later in the
    // list may share a resource or a link with an earlier one.
    for (int r : touchedRes_) {
      journal_.push_back({Entry::Res, r, 0, 0, resCost_[static_cast<std::size_t>(r)]});
      setResCost(r, evalResource(r));
    }
    for (int k : touchedLinks_) {
      journal_.push_back({Entry::Link, k, 0, 0, linkCost_[static_cast<std::size_t>(k)]});
      setLinkCost(k, evalLink(p_.links[static_cast<std::size_t>(k)]));
    }
    touchedRes_.clear();
    touchedLinks_.clear();
  }

  void touch(int l) {
    forEachResource(l, [&](int r) {
      if (resStamp_[static_cast<std::size_t>(r)] != stamp_) {
        resStamp_[static_cast<std::size_t>(r)] = stamp_;
        touchedRes_.push_back(r);
      }
    });
    for (int k : p_.lessons[static_cast<std::size_t>(l)].links)
      if (linkStamp_[static_cast<std::size_t>(k)] != stamp_) {
        linkStamp_[static_cast<std::size_t>(k)] = stamp_;
        touchedLinks_.push_back(k);
      }
  }

  // Costs are put back from the journal instead of being evaluated again, which makes a rejected
  // move cheaper than an accepted one. Going backwards lets the oldest saved value win if an item
  // was noted more than once.
  void revert() {
    for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
      if (it->what == Entry::Res) setResCost(it->index, it->cost);
      if (it->what == Entry::Link) setLinkCost(it->index, it->cost);
    }
    // Every lesson out, then every lesson back where it was.
    for (const Entry& e : journal_)
      if (e.what == Entry::Lesson) occupy(e.index, -1);
    for (const Entry& e : journal_)
      if (e.what == Entry::Lesson) {
        start_[static_cast<std::size_t>(e.index)] = e.start;
        room_[static_cast<std::size_t>(e.index)] = e.room;
        occupy(e.index, 1);
      }
    journal_.clear();
  }

  // A lesson to move: one of a resource's or a link's that breaks a must, or while none is
  // broken one that breaks a preference; now and then any lesson.
  int chooseLesson() {
    // Preferences are looked at only while no must is broken. Resources and links are drawn from
    // as one list: with 3 bad resources and 2 bad links, i of 0 to 2 is a resource and 3 or 4 a
    // link.
    const BadSet& res = hard_ > 0 ? hardRes_ : softRes_;
    const BadSet& links = hard_ > 0 ? hardLinks_ : softLinks_;
    std::size_t nr = res.items.size(), nl = links.items.size();
    if ((nr || nl) && chance() < 0.9) {
      std::size_t i = pick(nr + nl);
      // A bad resource may have many lessons that are not to blame, so half the time one that is
      // in a clash is chosen directly. The resource can also be bad through a rule alone, in which
      // case there is no clash and the choice falls to its whole list.
      if (i < nr && hard_ > 0 && chance() < 0.5) {
        int clashing = clashingLesson(res.items[i]);
        if (clashing >= 0) return clashing;
      }
      const std::vector<int>& lessons =
          i < nr ? p_.resources[static_cast<std::size_t>(res.items[i])].lessons
                 : p_.links[static_cast<std::size_t>(links.items[i - nr])].lessons;
      if (!lessons.empty()) return lessons[pick(lessons.size())];
    }
    return static_cast<int>(pick(p_.lessons.size()));
  }

  // A lesson at a period where resource `r` has two, or -1.
  int clashingLesson(int r) {
    int seen = 0, chosen = -1;
    // The k-th candidate replaces the choice with probability 1/k, which makes all candidates
    // equally likely without listing them. Of three, the first survives with 1/2 times 2/3, or
    // 1/3. The same draw is used in append, freeStart and trade.
    for (int s = 0; s < slots_; ++s)
      if (occ_[index(r, s)] > 1 && pick(static_cast<std::size_t>(++seen)) == 0) chosen = s;
    if (chosen < 0) return -1;
    seen = 0;
    int lesson = -1;
    for (int l : p_.resources[static_cast<std::size_t>(r)].lessons) {
      int s = start_[static_cast<std::size_t>(l)];
      // A room's lesson list does not say who is in the room now, so for rooms the assigned room
      // is checked as well.
      bool there = (room_[static_cast<std::size_t>(l)] == r ||
                    p_.resources[static_cast<std::size_t>(r)].kind != Resource::Room) &&
                   s <= chosen && chosen < s + p_.lessons[static_cast<std::size_t>(l)].duration &&
                   s / p_.hours == chosen / p_.hours;
      if (there && pick(static_cast<std::size_t>(++seen)) == 0) lesson = l;
    }
    return lesson;
  }

  // The start just after the last lesson of students set `r` on `day` (the day's first
  // hour when it has none), or -1 when the day is full.
  int afterLast(int r, int day) const {
    // Walks back over the free hours at the end of the day. With 6 hours and the last lesson at
    // hour 3 of day 1, it returns 1 * 6 + 4 = 10.
    int h = p_.hours;
    while (h > 0 && !occ_[index(r, day * p_.hours + h - 1)]) --h;
    return h < p_.hours ? day * p_.hours + h : -1;
  }

  // Moves the last lesson of a students set's day to the end of another of its days, which
  // keeps both days without gaps: how a set's hours move between days.
  bool append(int l) {
    const detail::Lesson& lesson = p_.lessons[static_cast<std::size_t>(l)];
    std::size_t li = static_cast<std::size_t>(l);
    int r = -1, seen = 0;
    for (int x : lesson.resources)
      if (p_.resources[static_cast<std::size_t>(x)].kind == Resource::Students &&
          pick(static_cast<std::size_t>(++seen)) == 0)
        r = x;
    if (r < 0) return false;
    int from = start_[li], day = from / p_.hours;
    // Only the lesson that ends the set's day may leave, or it would open a gap. A lesson ending
    // at the last hour needs its own test, because afterLast returns -1 for a day filled to its
    // end.
    if (afterLast(r, day) != from + lesson.duration &&
        !(from % p_.hours + lesson.duration == p_.hours))
      return false;
    int other = static_cast<int>(pick(static_cast<std::size_t>(p_.days)));
    if (other == day) return false;
    int to = afterLast(r, other);
    // The lesson must not run over into the next day: slots are numbered through the week, so to +
    // duration alone would not show it.
    if (to < 0 || to % p_.hours + lesson.duration > p_.hours ||
        !allowedStart_[li][static_cast<std::size_t>(to)])
      return false;
    move({{l, to, roomAt(l, to)}});
    return true;
  }

  // Makes one change and returns true, or returns false when the chosen lesson cannot move.
  bool propose() {
    int l = chooseLesson();
    const detail::Lesson& lesson = p_.lessons[static_cast<std::size_t>(l)];
    std::size_t li = static_cast<std::size_t>(l);
    // A lesson with a single start can only change rooms; others do so 15% of the time. A new room
    // is drawn without looking whether it is free, and the cost decides.
    if (!lesson.rooms.empty() && (lesson.starts.size() < 2 || chance() < 0.15)) {
      if (lesson.rooms.size() < 2) return false;
      move({{l, start_[li], lesson.rooms[pick(lesson.rooms.size())]}});
      return true;
    }
    if (lesson.starts.size() < 2) return false;
    if (chance() < 0.2) return append(l);
    int to = lesson.starts[pick(lesson.starts.size())];
    int from = start_[li];
    if (to == from) return false;
    // Half the time the lesson trades places with what one of its students sets has there,
    // if that fits exactly in the lesson's hours: the set's day keeps its shape while
    // teachers change places.
    double kind = chance();
    if (kind < 0.25 && chain(l, from, to)) return true;
    if (kind < 0.5 && trade(l, from, to)) return true;
    // Else a third of the time a start where its teachers and students are free.
    if (kind > 0.66) {
      int free = freeStart(l);
      if (free >= 0 && free != from) to = free;
    }
    move({{l, to, roomAt(l, to)}});
    return true;
  }

  // A start of lesson `l` at which none of its teachers and students sets has another
  // lesson, chosen at random among them, or -1.
  int freeStart(int l) {
    const detail::Lesson& lesson = p_.lessons[static_cast<std::size_t>(l)];
    int now = start_[static_cast<std::size_t>(l)], seen = 0, chosen = -1;
    for (int s : lesson.starts) {
      bool free = true;
      for (int r : lesson.resources)
        for (int k = 0; k < lesson.duration && free; ++k) {
          int at = s + k;
          // The lesson is still in place while it looks, so its own hours must show 1 and all
          // others 0. A two-hour lesson at slot 7 that tries slot 8 expects 1 at slot 8 and 0 at
          // slot 9.
          free = occ_[index(r, at)] == (at >= now && at < now + lesson.duration ? 1 : 0);
        }
      if (free && pick(static_cast<std::size_t>(++seen)) == 0) chosen = s;
    }
    return chosen;
  }

  // Exchanges the lessons at `from` and `to` that share a teacher or a students set with
  // lesson `l` or, in turn, with one of those exchanged: no two of them meet after the
  // exchange that did not before. All must be as long as `l` and start at either time.
  bool chain(int l, int from, int to) {
    const int d = p_.lessons[static_cast<std::size_t>(l)].duration;
    // When the two spans overlap, a lesson could not leave one without still standing in the
    // other. Two hours at slots 7 and 8 cannot be exchanged with those at 8 and 9.
    if (from / p_.hours == to / p_.hours && std::abs(from - to) < d) return false;
    chain_.assign(1, l);
    // Lessons have their own stamp array but share the counter with move(), which raises it again
    // before using it.
    ++stamp_;
    lessonStamp_.resize(p_.lessons.size(), 0);
    lessonStamp_[static_cast<std::size_t>(l)] = stamp_;
    // The chain grows while it is walked, so it is indexed and not iterated. A lesson at `from`
    // pulls in what it would meet at `to`, and the reverse, until no new lesson turns up.
    for (std::size_t i = 0; i < chain_.size(); ++i) {
      int x = chain_[i];
      int target = start_[static_cast<std::size_t>(x)] == from ? to : from;
      for (int r : p_.lessons[static_cast<std::size_t>(x)].resources)
        for (int o : p_.resources[static_cast<std::size_t>(r)].lessons) {
          int so = start_[static_cast<std::size_t>(o)];
          int dur = p_.lessons[static_cast<std::size_t>(o)].duration;
          if (so / p_.hours != target / p_.hours || so >= target + d || so + dur <= target)
            continue;
          if (lessonStamp_[static_cast<std::size_t>(o)] == stamp_) continue;
          // A lesson that only partly covers the target span or has another length cannot be
          // exchanged one for one. The limit of 12 lessons bounds both the work and how much one
          // step disturbs.
          if (so != target || dur != d || chain_.size() == 12) return false;
          lessonStamp_[static_cast<std::size_t>(o)] = stamp_;
          chain_.push_back(o);
        }
    }
    moves_.clear();
    for (int x : chain_) {
      int target = start_[static_cast<std::size_t>(x)] == from ? to : from;
      if (!allowedStart_[static_cast<std::size_t>(x)][static_cast<std::size_t>(target)])
        return false;
      // Rooms are kept and were not looked at above, so a clash of rooms after the exchange shows
      // up only in the cost.
      moves_.push_back({x, target, room_[static_cast<std::size_t>(x)]});
    }
    move(moves_);
    return true;
  }

  // Sends `l` to `to` and what one of its students sets has there back to `from`. Several shorter
  // lessons may take the place of a long one. Teachers are not checked, so clashes among them are
  // left to the cost. Returns false, with nothing moved, when the exchange does not fit.
  bool trade(int l, int from, int to) {
    const detail::Lesson& lesson = p_.lessons[static_cast<std::size_t>(l)];
    const int H = p_.hours, d = lesson.duration;
    if (from / H == to / H && std::abs(from - to) < d) return false;  // the spans overlap
    int students = -1, seen = 0;
    for (int r : lesson.resources)
      if (p_.resources[static_cast<std::size_t>(r)].kind == Resource::Students &&
          pick(static_cast<std::size_t>(++seen)) == 0)
        students = r;
    if (students < 0) return false;
    // Holds `l` and up to 7 lessons coming back; more than that makes the trade fail.
    std::array<std::array<int, 3>, 8> moves;
    std::size_t n = 0;
    moves[n++] = {l, to, roomAt(l, to)};
    for (int k = 0; k < d; ++k) {
      int o = who_[index(students, to + k)];
      if (o < 0) continue;
      int so = start_[static_cast<std::size_t>(o)];
      int dur = p_.lessons[static_cast<std::size_t>(o)].duration;
      if (o == l || so < to || so + dur > to + d) return false;  // not inside the lesson's hours
      if (so != to + k) continue;                                // met before
      // Each lesson keeps its offset within the span. If `l` goes from slot 3 to slot 12 for two
      // hours, a one-hour lesson at 13 comes back to 4.
      int target = from + (so - to);
      if (!allowedStart_[static_cast<std::size_t>(o)][static_cast<std::size_t>(target)] ||
          n == moves.size())
        return false;
      moves[n++] = {o, target, room_[static_cast<std::size_t>(o)]};
    }
    // The set had nothing there, so there is no trade, and propose goes on to a plain move.
    if (n == 1) return false;
    move(std::span(moves.data(), n));
    return true;
  }

  // A room for lesson `l` starting at `s`: mostly one of its rooms free all the while,
  // otherwise the one it has.
  int roomAt(int l, int s) {
    const detail::Lesson& lesson = p_.lessons[static_cast<std::size_t>(l)];
    int now = room_[static_cast<std::size_t>(l)];
    if (lesson.rooms.size() < 2 || chance() < 0.3) return now;
    // Starting at a random room and going round visits each one at most once and avoids favouring
    // the front of the list.
    std::size_t first = pick(lesson.rooms.size());
    for (std::size_t i = 0; i < lesson.rooms.size(); ++i) {
      int r = lesson.rooms[(first + i) % lesson.rooms.size()];
      bool free = true;
      for (int k = 0; k < lesson.duration && free; ++k) free = occ_[index(r, s + k)] == (r == now);
      if (free) return r;
    }
    return now;
  }

  // Puts lesson `l` at its least costly start, keeping its room.
  void bestStart(int l) {
    // Each start is tried by really moving there and reverting, so the costs compared are the ones
    // the search itself uses.
    const detail::Lesson& lesson = p_.lessons[static_cast<std::size_t>(l)];
    int bestS = start_[static_cast<std::size_t>(l)];
    double best = objective();
    int room = room_[static_cast<std::size_t>(l)];
    for (int s : lesson.starts) {
      move({{l, s, room}});
      // The noise stays under 0.001 and is never negative, so a start that merely equals the cost
      // on entry does not displace the present one.
      double c = objective() + chance() * 1e-3;  // ties broken at random
      if (c < best) best = c, bestS = s;
      revert();
    }
    move({{l, bestS, room}});
    // This move stays, so its undo records are dropped. The caller sees an empty journal, as it
    // did before the call.
    journal_.clear();
  }

  void keepBest() {
    best_ = current_;
    bestHard_ = hard_;
    bestSoft_ = soft_;
    bestStart_ = start_;
    bestRoom_ = room_;
  }

  const Problem& p_;
  std::mt19937_64 rng_;
  std::int64_t historyLength_;
  int slots_;
  // Lessons at each slot of each resource, one resource's week after another. evalResource relies
  // on a week being contiguous.
  std::vector<std::int16_t> occ_;
  std::vector<int> who_;  // a lesson at each resource's slot, -1 for none
  std::vector<int> start_, room_;
  std::vector<std::vector<char>> allowedStart_;
  std::vector<Cost> resCost_, linkCost_;
  int hard_ = 0;
  double soft_ = 0;
  // Equal to stamp_ when the resource or link is already on the touched list of the move in
  // progress, which keeps the list free of duplicates.
  std::vector<unsigned> resStamp_, linkStamp_;
  unsigned stamp_ = 0;
  std::vector<int> touchedRes_, touchedLinks_;
  // Empty between steps; filled by move() and emptied by whoever accepts or reverts.
  std::vector<Entry> journal_;
  std::vector<int> chain_;
  std::vector<unsigned> lessonStamp_;
  std::vector<std::array<int, 3>> moves_;
  BadSet hardRes_, hardLinks_, softRes_, softLinks_;
  std::int64_t steps_ = 0;
  double current_ = 0, best_ = std::numeric_limits<double>::infinity();
  int bestHard_ = 0;
  double bestSoft_ = 0;
  std::vector<int> bestStart_, bestRoom_;
  std::vector<double> history_;
};

// The SplitMix64 mixing function. Each step can be inverted, so different inputs give different
// seeds, and neighbouring inputs such as those of threads 0 and 1 end up far apart.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// What one thread's search shares with the calling thread.
struct Shared {
  // Written by the calling thread and polled by the worker; the fields below go the other way.
  // They are separate atomics, so a report may pair values from two moments. That touches progress
  // only, since the final result is read from the searches after joining.
  std::atomic<bool> stop{false};
  // The largest int means that the worker has nothing to report yet.
  std::atomic<int> hard{std::numeric_limits<int>::max()};
  std::atomic<double> soft{0};
  std::atomic<int> placed{0};
  std::atomic<double> feasibleAt{-1};
  std::atomic<bool> done{false};
};

// Threads differ in how far back they accept: short histories descend fast, long ones
// wander further before they settle.
std::int64_t historyLength(int thread) { return 500LL << (thread % 5); }

}  // namespace

// Uses the same compile step as Generate and the same locked lessons, so both give the same
// reasons.
std::vector<std::string> Explain(const Model& model, const Timetable& locked) {
  return detail::Compile(model, locked).reasons;
}

base::Result<Outcome> Generate(const Model& model, const Options& options) {
  using Clock = std::chrono::steady_clock;
  // Taken before compiling, so the time budget covers that too. A steady clock is not affected by
  // changes to the system time.
  const Clock::time_point began = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - began).count(); };

  Problem problem = detail::Compile(model, options.locked);
  if (!problem.reasons.empty()) {
    std::string text;
    for (const std::string& r : problem.reasons) text += (text.empty() ? "" : "\n") + r;
    return base::Error(text);
  }
  Outcome out;
  out.last.lessons = static_cast<int>(problem.lessons.size());
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
  int threads = options.threads > 0
                    ? options.threads
                    : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Atomics can be neither copied nor moved, so the vector is made at its full size and must not
  // grow. The workers also hold references into it.
  std::vector<Shared> shared(static_cast<std::size_t>(threads));
  std::vector<std::unique_ptr<Search>> searches;
  for (int t = 0; t < threads; ++t)
    searches.push_back(std::make_unique<Search>(
        problem, mix(options.seed * 1000003 + static_cast<std::uint64_t>(t)), historyLength(t)));
  std::atomic<bool> anyPerfect{false};
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  auto allDone = [&] {
    return std::all_of(shared.begin(), shared.end(), [](const Shared& s) { return s.done.load(); });
  };
  {
    // Declared after everything the workers refer to, so that on leaving the scope the threads are
    // joined before any of it is destroyed.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        Search& s = *searches[static_cast<std::size_t>(t)];
        Shared& sh = shared[static_cast<std::size_t>(t)];
        s.Construct();
        for (std::int64_t step = 0; options.maxSteps == 0 || step < options.maxSteps; ++step) {
          // Looking at the shared state every 1024 steps keeps its price low. Placed() walks all
          // lessons and runs at every 16th of these checks. Step 0 is included, so the constructed
          // placement is published at once. A stop is noticed only here, after Construct, so every
          // search has a best to give back.
          if ((step & 1023) == 0) {
            if (sh.stop.load(std::memory_order_relaxed)) break;
            sh.hard = s.BestHard();
            sh.soft = s.BestSoft();
            if ((step & 16383) == 0) sh.placed = s.Placed();
            if (s.BestHard() == 0 && sh.feasibleAt < 0) sh.feasibleAt = elapsed();
          }
          if (s.Best() == 0) break;
          s.Step();
        }
        // Must come before Placed(), which would otherwise describe wherever the search happened
        // to stand.
        s.RestoreBest();
        sh.hard = s.BestHard();
        sh.soft = s.BestSoft();
        sh.placed = s.Placed();
        if (s.BestHard() == 0 && sh.feasibleAt < 0) sh.feasibleAt = elapsed();
        // Without a step limit, a perfect timetable from one thread ends them all.
        if (s.Best() == 0 && options.maxSteps == 0) anyPerfect = true;
        // Setting `done` under the mutex closes the moment between the waiter's check and its
        // sleep, in which a notification would be lost.
        std::lock_guard lock(doneMutex);
        sh.done = true;
        doneChanged.notify_all();
      });
    }
    auto report = [&] {
      Progress p;
      p.seconds = elapsed();
      p.lessons = out.last.lessons;
      p.hardBroken = std::numeric_limits<int>::max();
      for (const Shared& sh : shared) {
        // A worker that has published nothing has the largest hard count and 0 soft, so it never
        // wins over the starting values. If that holds for all, the callback is skipped.
        if (sh.hard < p.hardBroken || (sh.hard == p.hardBroken && sh.soft < p.softBroken)) {
          p.hardBroken = sh.hard;
          p.softBroken = sh.soft;
          p.placed = sh.placed;
        }
        if (sh.feasibleAt >= 0 &&
            (out.secondsToFeasible < 0 || sh.feasibleAt < out.secondsToFeasible))
          out.secondsToFeasible = sh.feasibleAt;
      }
      // The searches count preferences in percent and the interface in whole weights, so 95
      // becomes 0.95.
      p.softBroken /= 100;
      out.last = p;
      if (options.progress && p.hardBroken != std::numeric_limits<int>::max()) options.progress(p);
    };
    for (;;) {
      {
        std::unique_lock lock(doneMutex);
        // Returns true as soon as the last worker is done, and otherwise after 200 ms, which sets
        // the pace of the reports and of the checks for cancellation, a perfect result and the
        // time budget.
        if (doneChanged.wait_for(lock, std::chrono::milliseconds(200), allDone)) break;
      }
      bool cancelled = options.cancel && options.cancel->load();
      if (cancelled || anyPerfect || elapsed() >= options.seconds) {
        out.cancelled = cancelled;
        for (Shared& s : shared) s.stop = true;
        break;
      }
      report();
    }
    // From here on nothing else writes to the searches or the shared state, so the report below
    // and the results after it are final.
    workers.clear();  // joins
    report();
  }
  std::size_t best = 0;
  // The strict comparison gives ties to the lowest thread number, so the choice does not depend on
  // which thread finished first.
  for (std::size_t t = 1; t < searches.size(); ++t)
    if (searches[t]->Best() < searches[best]->Best()) best = t;
  const Search& s = *searches[best];
  out.hardBroken = s.BestHard();
  out.softBroken = s.BestSoft() / 100;
  for (std::size_t l = 0; l < problem.lessons.size(); ++l) {
    const detail::Lesson& lesson = problem.lessons[l];
    // Slots are split back into day and hour: with 6 hours a day, slot 15 is day 2, hour 3. A
    // lesson without a room gets an empty name.
    int start = s.BestStarts()[l], room = s.BestRooms()[l];
    out.timetable.push_back(
        {model.activities[static_cast<std::size_t>(lesson.activity)].id,
         {start / problem.hours, start % problem.hours},
         room < 0 ? "" : problem.resources[static_cast<std::size_t>(room)].name});
  }
  for (const auto& search : searches) out.steps += search->Steps();
  out.last.hardBroken = out.hardBroken;
  out.last.softBroken = out.softBroken;
  return out;
}

}  // namespace timetable
