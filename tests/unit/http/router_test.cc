/*
 * Builds routers from route templates, sends them requests made from a method and a target, and
 * compares the recorded status, Location and body. Handlers write their own name and the path
 * variables they received, so a body shows both which route won and what it captured. The tests
 * that send requests go through serve(), while the malformed templates are given straight to
 * Handle. The order of the calls in table() is part of what is tested, because the first entry
 * that fits path and method wins.
 */
#include "lib/http/router.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "lib/http/recorder.h"

namespace http {
namespace {

// Each handler answers with its name and the variables it was given.
Handler named(std::string name) {
  return [name](ResponseWriter& w, Request& r) {
    std::string out = name;
    // A variable the route does not have reads as empty and is left out. This list, not the
    // template, fixes the order in the output, as in "id=3 subject_id=9".
    for (const char* var : {"id", "username", "subject_id"}) {
      if (!r.PathValue(var).empty())
        out += std::string(" ") + var + "=" + std::string(r.PathValue(var));
    }
    w.Write(out);
  };
}

// A cut of the application's table with the same shapes and order.
Router table() {
  Router r;
  r.Handle("/login", {}, named("login"));
  r.Handle("/", {}, named("dashboard"));
  r.Handle("/teachers/check_username/{username}", {}, named("check"));
  r.Handle("/teachers", {}, named("teachers"));
  r.Handle("/teachers/add", {"GET", "POST"}, named("teachersAdd"));
  r.Handle("/teachers/{id}/delete", {"DELETE"}, named("teachersDelete"));
  r.Handle("/teachers/{id}", {"GET"}, named("teacherShow"));
  // Comes after /teachers/{id}, yet a POST still gets here because that entry takes only GET. A
  // GET of the same path is answered by teacherShow with id=import.
  r.Handle("/teachers/import", {"POST"}, named("teachersImport"));
  r.Handle("/teachers/{id}/subjects/{subject_id}/delete", {"DELETE"}, named("subjectDelete"));
  r.Handle("/subjects", {}, named("subjects"));
  r.Handle("/subjects/{id}", {"GET"}, named("subjectsShow"));
  // An empty method list admits every method and this prefix covers every path, so it has to stay
  // last: an entry after it would never be reached.
  r.Prefix("/", {}, named("static"));
  return r;
}

struct Served {
  int status;
  std::string location, body;
};

Served serve(const Router& router, const std::string& method, const std::string& target) {
  auto r = Request::Make(method, target);
  EXPECT_TRUE(r) << target;
  ResponseRecorder w;
  router(w, *r);
  return {w.Status(), w.SentHeader().Get("Location"), w.BodyText()};
}

// A method mismatch does not end the search. POST /subjects/7 fits the path of subjectsShow but
// not its list, so the search goes on to the static prefix and the status is 200.
TEST(Router, FirstMatchInTableOrder) {
  const Router router = table();
  struct Case {
    std::string method, target, want;
  };
  const Case cases[] = {
      {"GET", "/login", "login"},
      {"DELETE", "/login", "login"},
      {"GET", "/", "dashboard"},
      {"GET", "/subjects/7", "subjectsShow id=7"},
      {"POST", "/subjects/7", "static"},        // the method list rules it out
      {"GET", "/teachers/add", "teachersAdd"},  // before /teachers/{id}
      {"PUT", "/teachers/add", "static"},
      {"GET", "/teachers/import", "teacherShow id=import"},
      {"POST", "/teachers/import", "teachersImport"},
      {"DELETE", "/teachers/3/delete", "teachersDelete id=3"},
      {"DELETE", "/teachers/3/subjects/9/delete", "subjectDelete id=3 subject_id=9"},
      {"GET", "/teachers/check_username/mario.rossi", "check username=mario.rossi"},
      {"GET", "/subjects/", "static"},  // a trailing slash is not ignored
      {"GET", "/subjectsx", "static"},
      {"GET", "/css/site.css", "static"},
      {"OPTIONS", "/teachers", "teachers"},
  };
  for (const auto& c : cases) {
    Served s = serve(router, c.method, c.target);
    EXPECT_EQ(s.status, 200) << c.method << " " << c.target;
    EXPECT_EQ(s.body, c.want) << c.method << " " << c.target;
  }
}

TEST(Router, VariablesMatchTheDecodedPath) {
  const Router router = table();
  EXPECT_EQ(serve(router, "GET", "/subjects/%37").body, "subjectsShow id=7");
  EXPECT_EQ(serve(router, "GET", "/teachers/check_username/J%C3%B6rg%20K").body,
            "check username=J\xC3\xB6rg K");
  // %73 is "s": the fixed parts of a template are compared with the decoded path too, not only the
  // variables.
  EXPECT_EQ(serve(router, "GET", "/%73ubjects").body, "subjects");
  // An encoded slash is a slash once decoded, so it cannot hide inside a variable.
  EXPECT_EQ(serve(router, "GET", "/subjects/1%2F2").body, "static");
}

// The static prefix would accept all these targets, so the 301 shows that cleaning takes
// precedence over matching.
TEST(Router, UncleanPathsRedirectToTheCleanOne) {
  const Router router = table();
  // Encoded dots count as dots, ".." stops at the root, a trailing slash survives and the query is
  // carried over still encoded.
  const std::pair<std::string, std::string> cases[] = {
      {"/subjects//7", "/subjects/7"},
      {"//subjects", "/subjects"},
      {"/subjects/./7", "/subjects/7"},
      {"/teachers/5/../7?x=1&y=%20", "/teachers/7?x=1&y=%20"},
      {"/subjects/7/..", "/subjects/"},
      {"/a//b/", "/a/b/"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/css/%2e%2E/x", "/x"},
      {"/css/%2e/x", "/css/x"},
  };
  for (const auto& [target, location] : cases) {
    Served s = serve(router, "POST", target);
    EXPECT_EQ(s.status, 301) << target;
    EXPECT_EQ(s.location, location) << target;
    EXPECT_EQ(s.body, "") << "no body for a POST";
  }
  Served get = serve(router, "GET", "/subjects//7");
  EXPECT_EQ(get.body, "<a href=\"/subjects/7\">Moved Permanently</a>.\n\n");
  // Clean paths pass: a dot inside a name is not a dot segment.
  EXPECT_EQ(serve(router, "GET", "/css/.hidden/a..b").body, "static");
}

// The path fits but the method does not, and with no later entry the answer is 404, not 405.
TEST(Router, NoMatchWithoutCatchAll) {
  Router router;
  router.Handle("/only", {"GET"}, named("only"));
  Served s = serve(router, "POST", "/only");
  EXPECT_EQ(s.status, 404);
  EXPECT_EQ(s.body, "404 page not found\n");
}

// Handle checks a template when it is registered. It must start with a slash, and a variable must
// fill a whole segment and have a name that is not empty and not used twice.
TEST(Router, MalformedTemplatesAreProgrammingErrors) {
  Router router;
  for (const char* bad :
       {"", "subjects", "/a/{id", "/a/{}", "/a/x{id}", "/a/{id}x", "/{id}/{id}", "/a/{i{d}"}) {
    EXPECT_THROW(router.Handle(bad, {}, named("x")), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace http
