// The page renderer: loads the page templates once from a template directory and writes
// one page, by name, into an HTTP reply. Every page is a template set of its own: the
// layout files under <dir>/layout, then the page file <dir>/<page>.tpl.
//
//   auto r = renderer::NewHTMLRenderer("templates/");
//   if (!r) return r.error();
//   renderer::Use(*r);
//   renderer::Render(reply, "base", "subjects", page);  // page: a described struct
//
// Beside the page's data, templates call four functions: `T "Saved: {1}" .Name` (the
// text in the page's language, see lib/i18n), `lang` (that language's tag), `notice`
// (the request's one-time message, or nothing) and `here` (the request's path and query,
// for a form that comes back to this page).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/i18n/i18n.h"
#include "lib/tmpl/tmpl.h"

namespace renderer {

// The part of an HTTP reply a page is written into; the web layer adapts its reply.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void SetHeader(std::string_view name, std::string_view value) = 0;
  virtual void Write(std::string_view chunk) = 0;
};

// What a page shows beside its data.
struct PageContext {
  const i18n::Language* Language = nullptr;  // null: the configured language
  std::string_view Notice;                   // the one-time message, empty for none
  std::string_view Here;                     // the request's path and query
};

// The languages of the catalogs built into the program.
const i18n::Languages& Languages();
// The language of the ORVANE_LANGUAGE setting (a language with a catalog, checked by
// NewHTMLRenderer).
const i18n::Language& DefaultLanguage();

// Anything that can write a page into a reply.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // Writes the page `name`, running its template `layout` with `data`, into `w`.
  virtual base::Error Render(Reply& w, std::string_view layout, std::string_view name,
                             const tmpl::Value& data, const PageContext& page = {}) const = 0;
};

// Renders the pages of one template directory, each from its own template set.
// Thread-safe: read-only once loaded, so every request renders through the one instance.
class HTMLRenderer : public Renderer {
 public:
  std::string TemplatePath;

  // Fails with "Template <name> not found" (writing nothing) for an unknown page; sets
  // "Content-Type" and streams the page into `w` otherwise.
  base::Error Render(Reply& w, std::string_view layout, std::string_view name,
                     const tmpl::Value& data, const PageContext& page = {}) const override;

 private:
  friend base::Result<std::shared_ptr<HTMLRenderer>> NewHTMLRenderer(std::string templatePath);
  std::map<std::string, tmpl::Set, std::less<>> templates;
};

// Loads every page of the directory `templatePath` (which may be missing: no pages).
// Fails when a template does not parse or ORVANE_LANGUAGE names a language without a
// catalog.
base::Result<std::shared_ptr<HTMLRenderer>> NewHTMLRenderer(std::string templatePath);

// Installs `r` as the process-wide renderer that the package-level Render uses.
void Use(std::shared_ptr<const Renderer> r);

// Renders with the installed renderer; fails when none was installed.
base::Error Render(Reply& w, std::string_view layout, std::string_view name,
                   const tmpl::Value& data, const PageContext& page = {});

}  // namespace renderer
