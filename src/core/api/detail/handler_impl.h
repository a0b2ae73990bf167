// Template parts of core/api/handler.h.
#pragma once

#include <algorithm>
#include <optional>

#include "lib/db/record.h"
#include "lib/form/form.h"
#include "lib/json/json.h"

namespace api {

// Turns a posted form into a record and saves it without silently overwriting somebody else's
// change. Version digests the values that editedValues lists; the change form carries that digest,
// and saveEdited compares it with the locked stored record inside a transaction. The save then
// goes through, or the request is answered with the conflict or the gone page once the transaction
// has ended. The decoding templates flatten the posted values into key and value pairs for
// form::Decode.
template <class T>
void decodeForm(http::Request& r, T& record) {
  decodeFormValues(r, [&](const http::Values& values) {
    form::Values pairs;
    for (const auto& [key, all] : values.Entries())
      for (const std::string& v : all) pairs.emplace_back(key, v);
    return form::Decode(record, pairs);
  });
}

namespace detail {

// One field of the conflict page, and the posted form it keeps.
struct ConflictField {
  // The member's name at first; renderConflict replaces it with the form's label where the kind
  // gives one.
  std::string Field;
  std::string Stored;
  std::string Yours;
};
BOOST_DESCRIBE_STRUCT(ConflictField, (), (Field, Stored, Yours))

struct PostedPair {
  // A key posted with several values takes one pair for each, so that posting the page again
  // repeats them all.
  std::string Key;
  std::string Value;
};
BOOST_DESCRIBE_STRUCT(PostedPair, (), (Key, Value))

struct ConflictPage {
  std::vector<ConflictField> Fields;
  std::vector<PostedPair> Posted;  // the form as typed, "version" left out
  std::string Version;             // the stored record's
  tmpl::URL SubmitUrl;             // where "apply mine" posts
  tmpl::URL StoredUrl;             // the change form on the stored values
};
BOOST_DESCRIBE_STRUCT(ConflictPage, (), (Fields, Posted, Version, SubmitUrl, StoredUrl))

struct GonePage {
  std::string Message;
  tmpl::URL ListUrl;
  std::string ListName;
};
BOOST_DESCRIBE_STRUCT(GonePage, (), (Message, ListUrl, ListName))

// The key of the hidden field of change forms.
inline constexpr std::string_view kVersionKey = "version";

// Null and a zero time both become empty text, so a change between null and an empty string counts
// as no change.
std::string valueText(const db::Value& v);
std::string digest(std::string_view text);

// The record's own columns, by member name, as text.
template <class T>
std::vector<std::pair<std::string, std::string>> editedValues(const T& record) {
  std::vector<std::pair<std::string, std::string>> values;
  db::ForEachMember(record, [&](std::string_view name, const auto& member) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (db::IsColumn<M>) {
      // A save that moved only a timestamp must not make the open forms stale.
      if (name == "ID" || name == "CreatedAt" || name == "UpdatedAt" || name == "DeletedAt") return;
      if constexpr (requires { T::Bookkept; })
        if (std::find(T::Bookkept.begin(), T::Bookkept.end(), name) != T::Bookkept.end()) return;
      values.emplace_back(std::string(name), valueText(db::ToValue(member)));
    }
  });
  return values;
}

// Decodes the posted form, the version left out, into `record`.
template <class T>
base::Error decodeEdit(http::Request& r, T& record) {
  form::Values pairs;
  for (const auto& [key, all] : r.PostForm().Entries())
    if (key != kVersionKey)
      for (const std::string& v : all) pairs.emplace_back(key, v);
  return form::Decode(record, pairs);
}

void renderConflict(http::ResponseWriter& w, http::Request& r, const EditedKind& kind,
                    ConflictPage page);
void renderGone(http::ResponseWriter& w, http::Request& r, const EditedKind& kind);

}  // namespace detail

template <class T>
std::string Version(const T& record) {
  std::string text;
  // The zero bytes keep neighbours apart: without them "ab" followed by "c" would digest like "a"
  // followed by "bc".
  for (const auto& [name, value] : detail::editedValues(record)) text += name + '\0' + value + '\0';
  return detail::digest(text);
}

template <class T, class Save>
bool saveEdited(http::ResponseWriter& w, http::Request& r, T& record, const EditedKind& kind,
                Save save) {
  // Must come before the first PostForm(); an oversized body aborts here with 413.
  decodeFormValues(r, [](const http::Values&) { return base::Error(); });  // parses the body
  if (!r.PostForm().Has(detail::kVersionKey)) {
    record = lookup<T>(r);
    decodeForm(r, record);
    must(save(orm::currDB, record));
    return true;
  }
  const std::string version = r.PostForm().Get(detail::kVersionKey);
  std::optional<std::uint64_t> id = parseID(r.PathValue("id"));
  enum class Outcome { Saved, Gone, Stale } outcome = Outcome::Saved;
  T stored;
  must(orm::currDB.Transaction([&](orm::DB& tx) -> base::Error {
    outcome = Outcome::Saved;
    // An id that is no number ends like a missing record, on the gone page. The row stays locked
    // from this read to the save, so the version checked is the one overwritten.
    base::Error err = id ? tx.ForUpdate().First(stored, *id) : db::RecordNotFound();
    if (orm::IsRecordNotFound(err)) {
      // Returning no error lets the transaction end normally; the page is rendered after it, with
      // the lock released.
      outcome = Outcome::Gone;
      return {};
    }
    if (err) return err;
    T mine = stored;
    if ((err = detail::decodeEdit(r, mine))) return err;
    // A record changed since the form was opened is still saved when the form changes
    // nothing of it: there is nothing to overwrite.
    if (Version(stored) != version && detail::editedValues(mine) != detail::editedValues(stored)) {
      // For example, the form was opened at 2 hours and the record now holds 3: posting 2 is
      // stale, posting 3 is saved.
      outcome = Outcome::Stale;
      return {};
    }
    // The caller's record is assigned just before the save, so it stays untouched when the
    // conflict or gone page answers.
    record = std::move(mine);
    return save(tx, record);
  }));
  if (outcome == Outcome::Gone) {
    detail::renderGone(w, r, kind);
    return false;
  }
  if (outcome == Outcome::Stale) {
    // The transaction's copy is out of scope, so the form is decoded over the stored values again.
    T mine = stored;
    must(detail::decodeEdit(r, mine));
    detail::ConflictPage page;
    const auto before = detail::editedValues(stored), after = detail::editedValues(mine);
    // Both lists come from the same type in the same member order, so equal indexes mean the same
    // field.
    for (std::size_t i = 0; i < before.size(); ++i)
      if (before[i].second != after[i].second)
        page.Fields.push_back({before[i].first, before[i].second, after[i].second});
    for (const auto& [key, all] : r.PostForm().Entries())
      if (key != detail::kVersionKey)
        for (const std::string& v : all) page.Posted.push_back({key, v});
    // The stored record's present version, not the posted one: applying the form from the conflict
    // page then passes, unless the record changes once more.
    page.Version = Version(stored);
    page.SubmitUrl = tmpl::URL{std::string(r.Path())};
    page.StoredUrl = page.SubmitUrl;
    detail::renderConflict(w, r, kind, std::move(page));
    return false;
  }
  return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b);

template <class T>
void decodeFormExcept(http::Request& r, T& record, std::string_view skipped) {
  // Skipping "Hours" also drops a value posted as "hours"; the record keeps what it held there.
  decodeFormValues(r, [&](const http::Values& values) {
    form::Values pairs;
    for (const auto& [key, all] : values.Entries())
      if (!equalsIgnoringCase(key, skipped))
        for (const std::string& v : all) pairs.emplace_back(key, v);
    return form::Decode(record, pairs);
  });
}

template <class T>
void writeJSON(http::ResponseWriter& w, const T& value) {
  writeJSONText(w, json::Marshal(value));
}

}  // namespace api
