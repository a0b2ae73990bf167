// The login session: the signed "login-session" cookie and the token it carries.
#pragma once

#include <string>

#include "lib/base/error.h"
#include "lib/http/http.h"
#include "lib/session/session.h"

namespace api {

inline constexpr std::string_view kSessionName = "login-session";

// The session of the request's cookie, the same one each time within one request. A
// rejected cookie gives an empty session and the reason in `error`.
struct RequestSession {
  session::Session Session;
  base::Error Error;
};
RequestSession& getSession(http::Request& r);

// Writes `s` into the reply's cookie; fails only when the encoded cookie is too long.
base::Error saveSession(http::ResponseWriter& w, const session::Session& s);

// The one-time message for the page this request renders: the one `notify` gave in this
// request, else the one the request's notice cookie carries when the browser is showing
// the page (not a script fetching it); either way the cookie is cleared. Empty when there
// is none.
std::string takeNotice(http::ResponseWriter& w, http::Request& r);

// The token text of the request's session ("" when there is none).
std::string fromCookie(http::Request& r);
// The refusal of the token check: 307 to "/login".
void onError(http::ResponseWriter& w, http::Request& r, const base::Error& err);

}  // namespace api
