// Login and logout of the one administrator named by the settings.
#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"
#include "core/api/session.h"
#include "core/config/config.h"
#include "lib/log/log.h"

namespace api {
namespace {

struct User {
  std::string Name;
  bool Admin = false;
};

// The login page; `Error` is shown above the form after a refused attempt.
// `SessionEnded` marks a refused POST that carried no user name and password: a form of
// a guarded page that the browser repeated here after its session ended.
struct LoginPage {
  std::string Error;
  bool SessionEnded = false;
};
BOOST_DESCRIBE_STRUCT(LoginPage, (), (Error, SessionEnded))

constexpr std::int64_t kTokenLifetime = 86400;

base::Result<User> queryDB(const std::string& username, const std::string& password) {
  logging::Progressf("{} {}", username, config::AdminUsername);
  // Both compared in full, so that the time taken tells nothing about either.
  bool nameMatches = session::EqualSecrets(username, config::AdminUsername);
  bool passwordMatches = session::EqualSecrets(password, config::AdminPassword);
  if (nameMatches & passwordMatches) return User{username, true};
  return base::Error("Authentication failed!");
}

base::Result<std::string> getToken(const std::string& username, const std::string& password) {
  auto user = queryDB(username, password);
  if (!user) return user.error();
  session::Claims claims{
      .Admin = user->Admin, .Exp = base::Now().UnixSeconds() + kTokenLifetime, .Name = user->Name};
  return session::Sign(claims, config::SigningKey);
}

// A login page that cannot be rendered leaves the request without a reply.
void renderLogin(http::ResponseWriter& w, http::Request& r, const LoginPage& page) {
  if (base::Error err = renderLayout(w, r, "login", "login", page))
    throw http::AbortConnection(err.Message());
}

void logIn(http::ResponseWriter& w, http::Request& r) {
  (void)r.ParseForm();  // a malformed body leaves both values empty
  std::string username = r.FormValue("username"), password = r.FormValue("password");
  auto token = getToken(username, password);
  if (!token) {
    // The status goes out with the header fields set so far: the page's type first.
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(401);
    if (username.empty() && password.empty()) return renderLogin(w, r, LoginPage{"", true});
    return renderLogin(w, r, LoginPage{"Authentication failed!"});
  }
  // A cookie that no longer verifies (say, signed with a former key) must not lock the
  // administrator out: the login starts a fresh session instead.
  RequestSession& s = getSession(r);
  s.Session.Values["token"] = *token;
  (void)saveSession(w, s.Session);  // too long a cookie: the browser stays logged out
  // This redirect carries the short anchor body that only GET replies get otherwise.
  http::Redirect(w, "GET", "/teachers", 303);
}

}  // namespace

http::Handler loginHandler() {
  return [](http::ResponseWriter& w, http::Request& r) {
    if (r.Method() == "GET") return renderLogin(w, r, LoginPage{});
    if (r.Method() == "POST") return logIn(w, r);
  };
}

http::Handler logoutHandler() {
  return [](http::ResponseWriter& w, http::Request& r) {
    RequestSession& s = getSession(r);
    if (s.Error) return http::Error(w, s.Error.Message(), 500);
    s.Session.Values["token"] = "";
    (void)saveSession(w, s.Session);
    // Read by the page scripts of the page the logout lands on, which then forget what
    // this tab kept for the next login (a form kept across an ended session).
    session::Cookie loggedOut{.Name = "orvane-logged-out", .Value = "1", .MaxAge = 60};
    loggedOut.Expires = base::Time::FromUnix(base::Now().UnixSeconds() + loggedOut.MaxAge);
    loggedOut.HttpOnly = false;
    w.Header().Add("Set-Cookie", loggedOut.String());
    http::Redirect(w, r, "/", 303);
  };
}

}  // namespace api
