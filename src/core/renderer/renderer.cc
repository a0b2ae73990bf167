#include "core/renderer/renderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/config/config.h"
#include "lib/log/log.h"

namespace renderer {
namespace {

std::shared_ptr<const Renderer> currRenderer;

// The "*.tpl" entries directly in `dir`, as paths under it, in byte order of the names.
// A directory that does not exist has none.
std::vector<std::string> listTemplates(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() >= 4 && name.ends_with(".tpl")) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back((dir / name).lexically_normal().string());
  return paths;
}

// The base name without its last extension, and one more if the rest still has one.
std::string pageName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  for (int i = 0; i < 2; ++i) {
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) break;
    name.resize(dot);
  }
  return name;
}

class ReplyWriter : public tmpl::Writer {
 public:
  explicit ReplyWriter(Reply& w) : w_(w) {}
  void Write(std::string_view chunk) override { w_.Write(chunk); }

 private:
  Reply& w_;
};

}  // namespace

base::Result<std::shared_ptr<HTMLRenderer>> NewHTMLRenderer(std::string templatePath) {
  auto r = std::make_shared<HTMLRenderer>();
  r->TemplatePath = std::move(templatePath);
  std::filesystem::path dir(r->TemplatePath);
  std::vector<std::string> pages = listTemplates(dir);
  std::vector<std::string> layouts = listTemplates(dir / "layout");
  for (const std::string& page : pages) {
    if (config::LogLevel > 0) logging::Progressf("Load {} template", page);
    tmpl::Set& set = r->templates[pageName(page)];
    for (const std::string& layout : layouts)
      if (base::Error err = set.ParseFile(layout)) return err;
    if (base::Error err = set.ParseFile(page)) return err;
  }
  return r;
}

base::Error HTMLRenderer::Render(Reply& w, std::string_view layout, std::string_view name,
                                 const tmpl::Value& data) const {
  auto it = templates.find(name);
  if (it == templates.end()) return base::Error(fmt::format("Template {} not found", name));
  w.SetHeader("Content-Type", "text/html; charset=utf-8");
  ReplyWriter out(w);
  return it->second.Execute(out, layout, data);
}

void Use(std::shared_ptr<const Renderer> r) { currRenderer = std::move(r); }

base::Error Render(Reply& w, std::string_view layout, std::string_view name,
                   const tmpl::Value& data) {
  if (!currRenderer)
    return base::Error(
        "You should set a renderer with Use() first if you want to use Renderer() package "
        "function.");
  return currRenderer->Render(w, layout, name, data);
}

}  // namespace renderer
