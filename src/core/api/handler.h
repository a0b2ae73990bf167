// What every page handler shares: aborting on a failure, looking a record up by its
// path id, decoding a posted form into a record, the page data of add and change forms,
// JSON and page replies, the request's language and the one-time message.
//
//   void subjectsShowHandler(http::ResponseWriter& w, http::Request& r) {
//     auto subject = lookup<orm::Subject>(r, "id");    // aborts with "record not found"
//     render(w, r, "subjects_show", SubjectPage{subject, ...});
//   }
//
//   notify(w, r, tr(r, "Saved subject {1}", {subject.Name}));  // shown once on the next page
//   http::Redirect(w, r, "/subjects/7", 303);
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "lib/base/describe.h"
#include "lib/base/error.h"
#include "lib/http/http.h"
#include "lib/i18n/i18n.h"
#include "lib/text/text.h"
#include "lib/tmpl/tmpl.h"
#include "orm/orm.h"

namespace api {

// The abort of a handler: the recovery wrapper turns it into the 500 reply, or into a
// plain-text reply of another status the request deserves (413 for an oversized form).
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& text, int status = 500);
  // The stack of the failing thread, taken where the failure was raised.
  const std::string& Trace() const { return trace_; }
  int Status() const { return status_; }

 private:
  std::string trace_;
  int status_;
};

// Aborts the handler with `err` when it is a failure.
void must(const base::Error& err);
template <class T>
T must(base::Result<T> result) {
  if (!result) must(result.error());
  return std::move(*result);
}

// The record number a path variable names: decimal digits, blanks around them ignored,
// leading zeros allowed. Anything else names no record.
std::optional<std::uint64_t> parseID(std::string_view text);

// Loads the live record whose id `text` names; "record not found" when there is none.
template <class T>
base::Error find(T& record, std::string_view text) {
  std::optional<std::uint64_t> id = parseID(text);
  if (!id) return db::RecordNotFound();
  return orm::currDB.First(record, *id);
}

// The record named by the path variable `var`; aborts with "record not found" when
// there is none.
template <class T>
T lookup(const http::Request& r, std::string_view var = "id") {
  T record;
  must(find(record, r.PathValue(var)));
  return record;
}

// The request body's form values; a body that does not parse aborts (413 when too large).
const http::Values& postedForm(http::Request& r);

// Weekly hours typed into a form: a whole number from 0 to orm::kMaxWeeklyHours in decimal
// digits alone (what the form decoder reads as that number); nullopt for anything else.
std::optional<std::int64_t> weeklyHours(std::string_view text);

// The form's error for posted weekly hours: empty when every value posted under "Hours"
// (in any letter case) is empty or whole hours from 0 to orm::kMaxWeeklyHours, else a
// sentence in the request's language saying what they must be.
std::string hoursError(http::Request& r);

// Parses the request body and decodes its form values (the body's only) into `record`.
void decodeFormValues(http::Request& r,
                      const std::function<base::Error(const http::Values&)>& decode);
template <class T>
void decodeForm(http::Request& r, T& record);
// decodeForm, passing over the values of `skipped` (any letter case): a form sent back
// to be mended keeps what else was typed.
template <class T>
void decodeFormExcept(http::Request& r, T& record, std::string_view skipped);

// The version a change form carries (hidden field "version"): a digest of the record's
// own values, the header and the members the bookkeeping keeps (`T::Bookkept`) left out,
// so that only a change of what the form edits makes it stale.
template <class T>
std::string Version(const T& record);

// What the pages of a change form's save say, in the request's language: the message
// when the record is gone ("This teacher was deleted meanwhile."), the list page it links
// to, and the form's label of each member (the member's name where none is given).
struct EditedKind {
  std::string gone;
  std::string list;                                         // "/teachers"
  std::string listName;                                     // "All teachers"
  std::vector<std::pair<std::string, std::string>> labels;  // {"TelephoneNumber", "Telephone"}
};

// The POST of a change form: looks the record of the path "id" up, decodes the form over
// it and stores it with `save(db, record)`. A post that carries "version" (the form's own)
// locks the stored record and is saved only while it still has that version: otherwise
// it is answered here, 409 with the conflict page (each field that differs, stored and
// posted, the posted form kept to apply anyway or drop), or 404 with a plain message page
// when the record is gone. A post without a version has the plain behaviour. Returns
// false when it answered.
template <class T, class Save>
bool saveEdited(http::ResponseWriter& w, http::Request& r, T& record, const EditedKind& kind,
                Save save);

// The members every add and change form page gets.
struct FormPage {
  bool Update = false;
  tmpl::URL SubmitUrl;
  std::string Version;     // a change form's: Version() of the record it shows
  std::string HoursError;  // set when the form comes back for its weekly hours (hoursError)

  static constexpr std::string_view EmbeddedName = "FormPage";
};
BOOST_DESCRIBE_STRUCT(FormPage, (), (Update, SubmitUrl, Version, HoursError))

// The reply of a delete endpoint.
struct DeleteReply {
  std::string RedirectUrl;

  static constexpr std::array<base::Alias, 1> JsonKeys{{{"RedirectUrl", "redirect_url"}}};
};
BOOST_DESCRIBE_STRUCT(DeleteReply, (), (RedirectUrl))

// Writes `body` (already JSON text) as the application/json reply, with a line feed.
void writeJSONText(http::ResponseWriter& w, std::string body);
template <class T>
void writeJSON(http::ResponseWriter& w, const T& value);

// The cookie that keeps the language chosen with the pages' switch ("it", "en").
inline constexpr std::string_view kLanguageCookie = "orvane-language";

// The language of the request's pages: the one chosen with the switch (kLanguageCookie),
// else the one its Accept-Language prefers among those with a catalog, else
// ORVANE_LANGUAGE.
const i18n::Language& language(http::Request& r);
// `msgid` in the request's language, its placeholders ("{1}") filled with `args`.
std::string tr(http::Request& r, std::string_view msgid,
               std::initializer_list<i18n::Arg> args = {});

// Tells the user in one line what the request did ("Saved: Ada Rossi"). The line is
// shown once, in role=status, on the next page this browser renders: the page of the
// same request, or the one after a redirect (303, or the target a script follows after
// a JSON reply), carried in a signed cookie that lives a minute.
void notify(http::ResponseWriter& w, http::Request& r, std::string text);

// Renders the page `name` with the layout "base"; a render failure aborts.
void render(http::ResponseWriter& w, http::Request& r, std::string_view name,
            const tmpl::Value& data);
// Renders the page `name` with the status 422: a form sent back to be mended.
void renderRefused(http::ResponseWriter& w, http::Request& r, std::string_view name,
                   const tmpl::Value& data);
// Renders with the given layout and returns the renderer's failure instead of aborting.
base::Error renderLayout(http::ResponseWriter& w, http::Request& r, std::string_view layout,
                         std::string_view name, const tmpl::Value& data);

// Fills a page's NumOfTeachers, NumOfSubjects, NumOfClasses and NumOfActivities with the
// numbers of live records; a failing count aborts.
template <class Page>
void countRecords(Page& page) {
  page.NumOfTeachers = must(orm::currDB.Count<orm::Teacher>());
  page.NumOfClasses = must(orm::currDB.Count<orm::Class>());
  page.NumOfActivities = must(orm::currDB.Count<orm::Activity>());
  page.NumOfSubjects = must(orm::currDB.Count<orm::Subject>());
}

// The gate of a route whose page reads whole tables (the lists, the forms with their
// drop-downs, the CSV exports, the dashboard): its request waits, holding no thread, until
// the page's share of ORVANE_PAGE_MEMORY is free. However many such requests come, only so
// many of these pages are in memory at once; the others wait their turn, in arrival order,
// instead of failing, and the requests of other routes pass them by. The share is what the
// route's last build weighed (PageBudget); unknown before the first build, which therefore
// waits for the whole budget. Each call makes the gate of one route.
http::Gate largePage();

// A large page's account with the memory budget while it is built: it weighs the records
// the page loads, which sets the share the route's next build waits for, and when the page
// was large it hands the memory back to the system. Declare it before the page's records,
// so that they are freed first. On a route without largePage() it weighs nothing.
//
//   void teachersHandler(W& w, R& r) {
//     PageBudget budget(r);
//     TeachersPage page;
//     must(orm::currDB.Find(page.Teachers));
//     budget.Loaded(page.Teachers);  // the share of the next build
//     render(w, r, "teachers", page);
//   }
class PageBudget {
 public:
  explicit PageBudget(http::Request& r);
  ~PageBudget();
  PageBudget(const PageBudget&) = delete;
  PageBudget& operator=(const PageBudget&) = delete;

  // Weighs lists of records loaded for the page.
  template <class... Lists>
  void Loaded(const Lists&... lists) {
    weighed((base::HeapBytes(lists) + ...));
  }

 private:
  void weighed(std::uint64_t recordBytes);

  std::atomic<std::uint64_t>* share_ = nullptr;  // the route's, when it has a gate
  std::uint64_t recordBytes_ = 0;
};

// Sorts ascending by the lower-cased key (Unicode lower-casing, then byte order). The
// records are put in order in place, following the cycles of the permutation, so that a
// list of large records is not moved into a second list.
template <class T, class Key>
void sortByLower(std::vector<T>& records, Key key) {
  std::vector<std::pair<std::string, std::size_t>> keyed;
  keyed.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    keyed.emplace_back(text::ToLower(key(records[i])), i);
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Position `to` takes the record at keyed[to].second; a position in place points to itself.
  for (std::size_t start = 0; start < keyed.size(); ++start) {
    if (keyed[start].second == start) continue;
    T held = std::move(records[start]);
    std::size_t to = start;
    for (std::size_t from = keyed[to].second; from != start; from = keyed[to].second) {
      records[to] = std::move(records[from]);
      keyed[to].second = to;
      to = from;
    }
    records[to] = std::move(held);
    keyed[to].second = to;
  }
}

}  // namespace api

#include "core/api/detail/handler_impl.h"
