// Login and logout of the one administrator named by the settings, with failed logins
// slowed down per client address and per user name.
#include <openssl/rand.h>

#include <fmt/format.h>
#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"
#include "core/api/session.h"
#include "core/config/config.h"
#include "core/throttle/throttle.h"
#include "lib/log/log.h"
#include "orm/orm.h"

namespace api {
namespace {

struct User {
  std::string Name;
  bool Admin = false;
};

// The login page; `Error` is shown above the form after a refused attempt.
// `SessionEnded` marks a refused POST that carried no user name and password: a form of
// a guarded page that the browser repeated here after its session ended. `RetryAfter`
// is the number of seconds a browser held back by too many failures must wait.
struct LoginPage {
  std::string Error;
  bool SessionEnded = false;
  std::int64_t RetryAfter = 0;
};
BOOST_DESCRIBE_STRUCT(LoginPage, (), (Error, SessionEnded, RetryAfter))

constexpr std::int64_t kTokenLifetime = 86400;
// The session values naming the user this browser last logged in as and the browser
// itself (made at its first login): signed proof that lets it past the locks of that user
// name and of its address, with a failure count of its own.
constexpr const char* kLoggedInAs = "login";
constexpr const char* kBrowser = "browser";

std::string newBrowserID() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  std::string id;
  for (unsigned char b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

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

// The connection's address without its port: "192.0.2.7", "::1".
std::string clientAddress(const http::Request& r) {
  std::string_view a = r.RemoteAddr();
  if (a.starts_with('[')) return std::string(a.substr(1, a.find(']') - 1));
  return std::string(a.substr(0, a.rfind(':')));
}

// A login page that cannot be rendered leaves the request without a reply.
void renderLogin(http::ResponseWriter& w, http::Request& r, const LoginPage& page) {
  if (base::Error err = renderLayout(w, r, "login", "login", page))
    throw http::AbortConnection(err.Message());
}

// The status goes out with the header fields set so far: the page's type first.
void refuse(http::ResponseWriter& w, http::Request& r, int status, const LoginPage& page) {
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  if (page.RetryAfter > 0) w.Header().Set("Retry-After", std::to_string(page.RetryAfter));
  w.WriteHeader(status);
  renderLogin(w, r, page);
}

void logIn(http::ResponseWriter& w, http::Request& r) {
  (void)r.ParseForm();  // a malformed body leaves both values empty
  std::string username = r.FormValue("username"), password = r.FormValue("password");
  // A guarded form repeated here after its session ended is no guess at a password.
  if (username.empty() && password.empty()) {
    (void)getToken(username, password);
    return refuse(w, r, 401, LoginPage{"", true});
  }
  // A cookie that no longer verifies (say, signed with a former key) must not lock the
  // administrator out: the login starts a fresh session instead.
  RequestSession& s = getSession(r);
  const std::string address = clientAddress(r);
  std::string browser;
  if (!s.Error && s.Session.Values[kLoggedInAs] == username) browser = s.Session.Values[kBrowser];

  base::Result<std::string> token = base::Error("Authentication failed!");
  auto outcome = throttle::LoginThrottle(orm::currDB.Session())
                     .Try({address, username, browser}, base::Now(), [&] {
                       token = getToken(username, password);
                       return static_cast<bool>(token);
                     });
  if (!outcome) {
    // Without its table the throttle cannot count; the login itself still works.
    logging::Progressf("login throttle unavailable: {}", outcome.error().Message());
    token = getToken(username, password);
  } else if (outcome->Decision == throttle::Verdict::Wait) {
    logging::Progressf("login as {} from {} held back: {} recent failures, {} s to wait", username,
                       address, outcome->Failures, outcome->RetryAfter);
    return refuse(w, r, 429, LoginPage{.RetryAfter = outcome->RetryAfter});
  } else if (outcome->Decision == throttle::Verdict::Refused) {
    logging::Progressf("login as {} from {} refused: {} recent failures", username, address,
                       outcome->Failures);
  }
  if (!token) {
    return refuse(w, r, 401,
                  LoginPage{.Error = "Authentication failed!",
                            .RetryAfter = outcome ? outcome->RetryAfter : 0});
  }
  s.Session.Values["token"] = *token;
  s.Session.Values[kLoggedInAs] = username;
  if (s.Session.Values[kBrowser].empty()) s.Session.Values[kBrowser] = newBrowserID();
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
