// The languages the program speaks: gettext catalogs read through Boost.Locale, one
// immutable std::locale per language, so any thread translates for any request and no
// global locale is ever set. Messages are English; a catalog gives each its translation
// and plural forms. Arguments fill Boost.Locale's placeholders ("{1}", "{1,num}",
// "{1,date}") in the language's own number and date forms.
//
//   auto languages = i18n::Languages::Load(catalogs, "orvane");
//   const i18n::Language& it = languages->Negotiate("it-IT,it;q=0.9,en;q=0.8", fallback);
//   it.Text("Saved: {1}", {std::string_view("Ada Rossi")});   // "Salvato: Ada Rossi"
//   it.Text("{1} teacher", {std::int64_t{38}});                // "38 docenti"
#pragma once

#include <cstdint>
#include <locale>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace i18n {

// A compiled catalog (the bytes of a .mo file) and the language it is for.
struct Catalog {
  std::string_view Tag;     // "it": what Accept-Language and <html lang> say
  std::string_view Locale;  // "it_IT": the number and date conventions
  std::string_view Mo;
};

// A value that fills a placeholder; the first integer also picks the plural form.
using Arg = std::variant<std::string_view, std::int64_t, double, base::Time>;

class Language {
 public:
  const std::string& Tag() const { return tag_; }
  // The translation of `msgid` (itself when the catalog has none), its placeholders
  // filled with `args`; `msgid` as it is when the formatter fails.
  std::string Text(std::string_view msgid, std::span<const Arg> args = {}) const;
  std::string Text(std::string_view msgid, std::initializer_list<Arg> args) const {
    return Text(msgid, std::span<const Arg>(args.begin(), args.size()));
  }

 private:
  friend class Languages;
  std::string tag_;
  std::locale locale_;
};

class Languages {
 public:
  // One language per catalog, with the messages of `domain`; fails on a catalog that
  // does not read.
  static base::Result<Languages> Load(std::span<const Catalog> catalogs, std::string_view domain);

  // The language of a tag ("en", "en-GB", "IT"), or null.
  const Language* Find(std::string_view tag) const;
  // The language an Accept-Language header prefers most among these, else `fallback`.
  const Language& Negotiate(std::string_view acceptLanguage, const Language& fallback) const;
  // The tags of every language, in catalog order.
  std::vector<std::string> Tags() const;

 private:
  std::vector<std::shared_ptr<const Language>> languages_;
};

}  // namespace i18n
