// The language switch of every page: a small form that posts the language chosen, kept
// in a cookie that the request's language honours before Accept-Language, so the choice
// holds on every page, after a logout and at the next login.
#include "core/api/handler.h"
#include "core/api/handlers.h"
#include "core/renderer/renderer.h"
#include "lib/session/session.h"

namespace api {
namespace {

// A year: the choice is the browser's, not the session's.
constexpr std::int64_t kLanguageLifetime = 365 * 86400;

// True for a path of this site ("/teachers?q=x"), which the switch may go back to: not
// "//host" nor "/\host", which browsers take for another site.
bool isLocalPath(std::string_view target) {
  return target.starts_with('/') && !target.starts_with("//") && !target.starts_with("/\\") &&
         target.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

http::Handler languageHandler() {
  return [](http::ResponseWriter& w, http::Request& r) {
    if (base::Error err = r.ParseForm())
      return http::Error(w, err.Message(), r.FormTooLarge() ? 413 : 400);
    const std::string tag = r.PostForm().Get("lang");
    const i18n::Language* chosen = renderer::Languages().Find(tag);
    if (!chosen || chosen->Tag() != tag) return http::Error(w, "unknown language", 400);
    session::Cookie cookie{
        .Name = std::string(kLanguageCookie), .Value = tag, .MaxAge = kLanguageLifetime};
    cookie.Expires = base::Time::FromUnix(base::Now().UnixSeconds() + kLanguageLifetime);
    w.Header().Add("Set-Cookie", cookie.String());
    const std::string back = r.PostForm().Get("back");
    // The dashboard's query recomputes every teacher's hours: coming back must not.
    const bool returnable = isLocalPath(back) && !back.starts_with("/?");
    http::Redirect(w, r, returnable ? std::string_view(back) : std::string_view("/"), 303);
  };
}

}  // namespace api
