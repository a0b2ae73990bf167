/*
 * Fills one template set per page at load time and runs the chosen set for each request, streaming
 * its output into the reply. NewHTMLRenderer builds the map of sets, Use publishes the finished
 * renderer in a process-wide pointer, and the free Render forwards to it, so Use has to come
 * before the first page. Each run gets its own T, lang, notice and here functions, bound to that
 * request's PageContext, while the sets and the language catalogs are shared between requests.
 */
#include "core/renderer/renderer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/config/config.h"
#include "core/renderer/catalogs.h"
#include "lib/log/log.h"

namespace renderer {
namespace {

std::shared_ptr<const Renderer> currRenderer;

// The "*.tpl" entries directly in `dir`, as paths under it, in byte order of the names.
// A directory that does not exist has none.
std::vector<std::string> listTemplates(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code overloads a missing or unreadable directory ends the loop instead of
  // throwing, and the names read so far are kept.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() >= 4 && name.ends_with(".tpl")) names.push_back(std::move(name));
  }
  // A directory is walked in no fixed order; sorting makes the parse order the same on every
  // machine.
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back((dir / name).lexically_normal().string());
  return paths;
}

// The base name without its last extension, and one more if the rest still has one.
std::string pageName(const std::string& path) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is kept.
  std::string name = path.substr(path.find_last_of('/') + 1);
  // "subjects.html.tpl" becomes "subjects.html", then "subjects"; "subjects.tpl" stops after one
  // cut.
  for (int i = 0; i < 2; ++i) {
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) break;
    name.resize(dot);
  }
  return name;
}

// Declared to each set before parsing; the names must match the keys that pageFunctions returns.
const std::vector<std::string> kFunctions{"T", "lang", "notice", "here"};

base::Result<i18n::Arg> textArg(const tmpl::Value& v) {
  if (auto t = v.Text()) return i18n::Arg(*t);
  if (auto i = v.Int()) return i18n::Arg(*i);
  if (auto f = v.Float()) return i18n::Arg(*f);
  if (const base::Time* t = v.As<base::Time>()) return i18n::Arg(*t);
  return base::Error("a text argument must be text, a number or a time");
}

// The functions of one page's run; `page` outlives the run.
tmpl::Functions pageFunctions(const PageContext& page) {
  const i18n::Language& language = page.Language ? *page.Language : DefaultLanguage();
  return {
      {"T",
       [&language, texts = std::make_shared<std::map<std::string, std::string, std::less<>>>()](
           std::span<const tmpl::Value> args) -> base::Result<tmpl::Value> {
         if (args.empty()) return base::Error("wrong number of args for T: want at least 1 got 0");
         auto msgid = args[0].Text();
         if (!msgid) return base::Error("the message of T must be text");
         if (args.size() == 1) {
           // A list page asks for the same few texts on every row: each is translated once
           // a run and handed out as a view of this run's copy.
           auto it = texts->find(*msgid);
           // Map nodes stay put as the map grows, so views returned for earlier rows remain valid.
           // The shared_ptr lets copies of this function use one cache.
           if (it == texts->end()) it = texts->emplace(*msgid, language.Text(*msgid)).first;
           return tmpl::Value(it->second);
         }
         std::vector<i18n::Arg> rest;
         for (const tmpl::Value& v : args.subspan(1)) {
           auto a = textArg(v);
           if (!a) return a.error();
           rest.push_back(*a);
         }
         // Not cached: the text depends on the arguments as well as on the message.
         return tmpl::Value(language.Text(*msgid, rest));
       }},
      {"lang",
       [&language](std::span<const tmpl::Value>) -> base::Result<tmpl::Value> {
         return tmpl::Value(language.Tag());
       }},
      {"notice",
       [notice = page.Notice](std::span<const tmpl::Value>) -> base::Result<tmpl::Value> {
         return tmpl::Value(notice);
       }},
      {"here",
       [here = page.Here](std::span<const tmpl::Value>) -> base::Result<tmpl::Value> {
         return tmpl::Value(here);
       }},
  };
}

class ReplyWriter : public tmpl::Writer {
 public:
  explicit ReplyWriter(Reply& w) : w_(w) {}
  void Write(std::string_view chunk) override { w_.Write(chunk); }

 private:
  Reply& w_;
};

}  // namespace

const i18n::Languages& Languages() {
  // Loaded by the first call, with concurrent first calls waiting for it; later calls return the
  // same object, so references into it last.
  static const i18n::Languages languages = [] {
    auto loaded = i18n::Languages::Load(kCatalogs, "orvane");
    if (!loaded) throw std::logic_error(loaded.error().Message());  // a broken build
    return std::move(*loaded);
  }();
  return languages;
}

const i18n::Language& DefaultLanguage() {
  const i18n::Language* language = Languages().Find(config::Language);
  // Falls back to the first catalog's language when the setting names none, which needs at least
  // one catalog in the list.
  return language ? *language : *Languages().Find(kCatalogs.front().Tag);
}

base::Result<std::shared_ptr<HTMLRenderer>> NewHTMLRenderer(std::string templatePath) {
  // Checked here because DefaultLanguage would quietly fall back to another language.
  if (!Languages().Find(config::Language))
    return base::Error(fmt::format("ORVANE_LANGUAGE: {:?} is not one of the languages ({})",
                                   config::Language, fmt::join(Languages().Tags(), ", ")));
  auto r = std::make_shared<HTMLRenderer>();
  r->TemplatePath = std::move(templatePath);
  std::filesystem::path dir(r->TemplatePath);
  std::vector<std::string> pages = listTemplates(dir);
  std::vector<std::string> layouts = listTemplates(dir / "layout");
  for (const std::string& page : pages) {
    if (config::LogLevel > 0) logging::Progressf("Load {} template", page);
    tmpl::Set& set = r->templates[pageName(page)];
    set.Declare(kFunctions);
    // The layouts are parsed again for every page, so what one page defines stays out of the other
    // pages' sets. The page comes last, on top of the layouts.
    for (const std::string& layout : layouts)
      if (base::Error err = set.ParseFile(layout)) return err;
    if (base::Error err = set.ParseFile(page)) return err;
  }
  return r;
}

base::Error HTMLRenderer::Render(Reply& w, std::string_view layout, std::string_view name,
                                 const tmpl::Value& data, const PageContext& page) const {
  auto it = templates.find(name);
  if (it == templates.end()) return base::Error(fmt::format("Template {} not found", name));
  // The header goes first because Execute starts writing the body; an error from Execute therefore
  // arrives with the header already set.
  w.SetHeader("Content-Type", "text/html; charset=utf-8");
  ReplyWriter out(w);
  return it->second.Execute(out, layout, data, pageFunctions(page));
}

void Use(std::shared_ptr<const Renderer> r) { currRenderer = std::move(r); }

base::Error Render(Reply& w, std::string_view layout, std::string_view name,
                   const tmpl::Value& data, const PageContext& page) {
  if (!currRenderer)
    return base::Error(
        "You should set a renderer with Use() first if you want to use Renderer() package "
        "function.");
  return currRenderer->Render(w, layout, name, data, page);
}

}  // namespace renderer
