#include "core/api/api.h"

#include <memory>
#include <optional>

#include "core/api/handler.h"
#include "core/api/handlers.h"
#include "core/api/same_origin.h"
#include "core/api/session.h"
#include "core/config/config.h"
#include "lib/http/file_server.h"
#include "lib/log/log.h"

namespace api {
namespace {

// Checks the login token of every guarded request: from its head, before the body is
// read, and again before its handler runs. Thread-safe: holds nothing, so the one instance
// serves every request thread.
class JWTMiddleware {
 public:
  http::Handler Wrap(http::Handler next) const {
    return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      if (allow(w, r)) next(w, r);
    };
  }

  // A refused request gets its 403 or redirect without its body being read; an allowed
  // one may bring an upload.
  http::HeadCheck Head() const {
    return [](http::ResponseWriter& w, http::Request& r) -> std::optional<std::uint64_t> {
      if (base::Error refused = crossOriginWrite(r, unsafeMethod(r))) {
        http::Error(w, refused.Message(), 403);
        return std::nullopt;
      }
      if (!allow(w, r)) return std::nullopt;
      return config::MaxUploadBytes;
    };
  }

 private:
  // True when `r` carries a valid token; otherwise answers it.
  static bool allow(http::ResponseWriter& w, http::Request& r) {
    std::string token = fromCookie(r);
    if (token.empty()) {
      onError(w, r, base::Error("required authorization token not found"));
      return false;
    }
    auto claims = session::Verify(token, config::SigningKey, base::Now());
    if (!claims) {
      onError(w, r, claims.error());
      return false;
    }
    return true;
  }
};

std::optional<session::CookieStore> store;
std::optional<JWTMiddleware> jwtMiddleware;

http::Handler recoverHandler(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    std::string text, trace;
    try {
      next(w, r);
      return;
    } catch (const Failure& failure) {
      if (failure.Status() != 500) return http::Error(w, failure.what(), failure.Status());
      text = failure.what();
      trace = failure.Trace();
    } catch (const std::exception& e) {
      text = e.what();
    }
    logging::Progressf("PANIC: {}\n\n== STACKTRACE ==\n{}", text, logging::Verbatim{trace});
    http::Error(w, "PANIC: " + text + "\n\n== STACKTRACE ==\n" + trace, 500);
  };
}

// Cross-origin writes are refused before the token check, so that they change nothing.
http::Handler guarded(http::Handler handler,
                      bool (*changesState)(const http::Request&) = unsafeMethod) {
  return sameOrigin(jwtMiddleware->Wrap(recoverHandler(std::move(handler))), changesState);
}

bool always(const http::Request&) { return true; }

}  // namespace

RequestSession& getSession(http::Request& r) {
  auto& slot = r.State()["session"];
  if (!slot.has_value()) {
    RequestSession s;
    if (auto cookie = r.GetCookie(kSessionName)) {
      auto decoded = store->Decode(kSessionName, cookie->Value, base::Now());
      if (decoded) {
        s.Session = std::move(*decoded);
      } else {
        s.Error = decoded.error();
      }
    }
    slot = std::make_shared<RequestSession>(std::move(s));
  }
  return *std::any_cast<std::shared_ptr<RequestSession>&>(slot);
}

namespace {

// The one-time message travels in a cookie of its own, signed like the session; a minute
// is long enough for the redirect it rides on and too short to be shown again later.
constexpr std::string_view kNoticeCookie = "orvane-notice";
constexpr std::int64_t kNoticeLifetime = 60;

void clearNotice(http::ResponseWriter& w) {
  session::Cookie gone{.Name = std::string(kNoticeCookie), .MaxAge = 0};
  gone.Expires = base::Time::FromUnix(0);
  w.Header().Add("Set-Cookie", gone.String());
}

}  // namespace

void notify(http::ResponseWriter& w, http::Request& r, std::string text) {
  session::Session notice;
  notice.Values["text"] = text;
  if (auto cookie = store->Write(kNoticeCookie, notice, base::Now(), kNoticeLifetime))
    w.Header().Add("Set-Cookie", cookie->String());
  r.State()["notice"] = std::move(text);
}

std::string takeNotice(http::ResponseWriter& w, http::Request& r) {
  auto& given = r.State()["notice"];
  if (given.has_value()) {
    clearNotice(w);
    return std::any_cast<std::string>(given);
  }
  // A page a script fetches (an upload following its redirect, a list read for its
  // links) is not the page the user sees next: the message waits for that one.
  std::string dest = r.Header().Get("Sec-Fetch-Dest");
  if (!dest.empty() && dest != "document") return "";
  auto cookie = r.GetCookie(kNoticeCookie);
  if (!cookie) return "";
  clearNotice(w);
  auto notice = store->Decode(kNoticeCookie, cookie->Value, base::Now(), kNoticeLifetime);
  return notice ? notice->Values["text"] : "";
}

base::Error saveSession(http::ResponseWriter& w, const session::Session& s) {
  auto cookie = store->Write(kSessionName, s, base::Now());
  if (!cookie) return cookie.error();
  w.Header().Add("Set-Cookie", cookie->String());
  return {};
}

std::string fromCookie(http::Request& r) {
  RequestSession& s = getSession(r);
  if (s.Error) return "";
  auto it = s.Session.Values.find("token");
  return it == s.Session.Values.end() ? "" : it->second;
}

void onError(http::ResponseWriter& w, http::Request& r, const base::Error&) {
  http::Redirect(w, r, "/login", 307);
}

void Init() {
  store.emplace(config::SessionKey);
  jwtMiddleware.emplace();
}

http::Router Handlers() {
  using M = std::vector<std::string>;
  const M any, get{"GET"}, post{"POST"}, getPost{"GET", "POST"}, del{"DELETE"};
  http::Router r;
  // The login page and the logout never reach the database: they are served on the event
  // loops, so that they answer while every worker waits on a stalled database. A login
  // attempt goes to the workers, where a handler may take its time.
  r.ServeOnLoop(true);
  r.Handle("/login", {"GET", "HEAD"}, sameOrigin(loginHandler(), unsafeMethod));
  r.ServeOnLoop(false);
  r.Handle("/login", any, sameOrigin(loginHandler(), unsafeMethod));
  r.ServeOnLoop(true);
  r.Handle("/logout", any, sameOrigin(logoutHandler(), always));
  r.ServeOnLoop(false);
  r.CheckHeads(jwtMiddleware->Head());
  r.Handle("/", any, guarded(dashboardHandler, dashboardChangesState), largePage());
  r.Handle("/school/{id}", any, guarded(schoolShowHandler));
  r.Handle("/school/{id}/update", getPost, guarded(schoolUpdateHandler));
  r.Handle("/teachers/check_username/{username}", any, guarded(teachersCheckUsernameHandler));
  r.Handle("/teachers", any, guarded(teachersHandler), largePage());
  r.Handle("/teachers/add", getPost, guarded(teachersAddHandler));
  r.Handle("/teachers/{id}/delete", del, guarded(teachersDeleteHandler));
  r.Handle("/teachers/{id}", get, guarded(teacherShowHandler));
  r.Handle("/teachers/{id}/update", getPost, guarded(teacherUpdateHandler));
  r.Handle("/teachers/import", post, guarded(teachersImportHandler));
  r.Handle("/teachers/{id}/subjects/add", get, guarded(teacherSubjectsAdd));
  r.Handle("/teachers/{id}/subjects/add", post, guarded(teacherSubjectsAdd));
  r.Handle("/teachers/{id}/subjects/{subject_id}/delete", del, guarded(teachersSubjectsDelete));
  r.Handle("/teachers/{id}/classes/add", get, guarded(teacherClassesAdd));
  r.Handle("/teachers/{id}/classes/add", post, guarded(teacherClassesAdd));
  r.Handle("/teachers/{id}/classes/{class_id}/delete", del, guarded(teachersClassesDelete));
  r.Handle("/subjects", any, guarded(subjectsHandler), largePage());
  r.Handle("/subjects/add", getPost, guarded(subjectsAddHandler));
  r.Handle("/subjects/{id}", get, guarded(subjectsShowHandler));
  r.Handle("/subjects/{id}/update", get, guarded(subjectsUpdateHandler));
  r.Handle("/subjects/{id}/update", post, guarded(subjectsUpdateHandler), largePage());
  r.Handle("/subjects/{id}/delete", del, guarded(subjectsDeleteHandler));
  r.Handle("/subjects/import", post, guarded(subjectsImportHandler));
  r.Handle("/activities", any, guarded(activitiesHandler), largePage());
  r.Handle("/activities/add", get, guarded(activitiesAddHandler), largePage());
  r.Handle("/activities/add", post, guarded(activitiesAddHandler));
  r.Handle("/activities/{id}/update", get, guarded(activitiesUpdateHandler), largePage());
  r.Handle("/activities/{id}/update", post, guarded(activitiesUpdateHandler));
  r.Handle("/activities/{id}/delete", del, guarded(activitiesDeleteHandler));
  r.Handle("/classes", any, guarded(classesHandler), largePage());
  r.Handle("/classes/add", get, guarded(classesAddHandler), largePage());
  r.Handle("/classes/add", post, guarded(classesAddHandler));
  r.Handle("/classes/{id}", get, guarded(classesShowHandler));
  r.Handle("/classes/{id}/update", get, guarded(classesUpdateHandler), largePage());
  r.Handle("/classes/{id}/update", post, guarded(classesUpdateHandler));
  r.Handle("/classes/{id}/delete", del, guarded(classesDeleteHandler));
  r.Handle("/classes/import", post, guarded(classesImportHandler));
  // Added after every specified route, so that none of them changes what it matches.
  r.Handle("/teachers/{id}/dependents", get, guarded(teachersDependentsHandler));
  r.Handle("/classes/{id}/dependents", get, guarded(classesDependentsHandler));
  r.Handle("/subjects/{id}/dependents", get, guarded(subjectsDependentsHandler));
  r.Handle("/activities/bulk", post, guarded(activitiesBulkHandler));
  r.Handle("/classes/bulk", post, guarded(classesBulkHandler));
  r.Handle("/subjects/bulk", post, guarded(subjectsBulkHandler));
  r.Handle("/teachers/bulk", post, guarded(teachersBulkHandler));
  // Added after the routes above, on paths none of them matches, so that each of those
  // still serves exactly what it did.
  r.Handle("/activities/import", post, guarded(activitiesImportHandler));
  r.Handle("/teachers/import/preview", post, guarded(teachersImportPreviewHandler));
  r.Handle("/subjects/import/preview", post, guarded(subjectsImportPreviewHandler));
  r.Handle("/classes/import/preview", post, guarded(classesImportPreviewHandler));
  r.Handle("/activities/import/preview", post, guarded(activitiesImportPreviewHandler));
  r.Handle("/imports", get, guarded(importsHandler));
  r.Handle("/imports/{id}/undo", post, guarded(importsUndoHandler));
  r.Handle("/teachers.csv", get, guarded(teachersExportHandler), largePage());
  r.Handle("/subjects.csv", get, guarded(subjectsExportHandler), largePage());
  r.Handle("/classes.csv", get, guarded(classesExportHandler), largePage());
  r.Handle("/activities.csv", get, guarded(activitiesExportHandler), largePage());
  // The timetable's JSON, on paths of its own.
  r.Handle("/timetable", get, guarded(timetableHandler));
  r.Handle("/timetable/week", {"GET", "PUT"}, guarded(timetableWeekHandler));
  r.Handle("/timetable/activities/{id}/split", {"PUT"}, guarded(timetableSplitHandler));
  r.Handle("/timetable/generation", get, guarded(timetableProgressHandler));
  r.Handle("/timetable/generation", post, guarded(timetableStartHandler));
  r.Handle("/timetable/generation/cancel", post, guarded(timetableCancelHandler));
  r.Handle("/timetable/lessons/{id}/move", post, guarded(timetableMoveHandler));
  r.CheckHeads({});
  r.ServeOnLoop(true);
  // Open, and shadowing no more than a file dist/healthz would be.
  r.Handle("/healthz", get, healthzHandler);
  // Open, so that the login page switches too; shadowing no more than a file dist/language.
  r.Handle("/language", post, sameOrigin(languageHandler(), unsafeMethod));
  r.Handle("/metrics", get, metricsHandler);
  r.Prefix("/", any, http::FileServer("./dist/"));
  return r;
}

http::HeadCheck Admission(http::Router router) {
  // Open routes (the login, the static files) take no more than a login form.
  constexpr std::uint64_t kOpenBodyBytes = 1 << 20;
  return [router = std::move(router)](http::ResponseWriter& w, http::Request& r) {
    return router.Admit(w, r, kOpenBodyBytes);
  };
}

}  // namespace api
