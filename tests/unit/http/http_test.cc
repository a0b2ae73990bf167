/*
 * Exercises the request and reply types of the HTTP library without a network. Requests are built
 * in memory from a method, a target and a body, and replies go to a ResponseRecorder that is
 * inspected afterwards. The request tests follow data from the raw target and body to decoded
 * paths, form values and cookies, including the limits on form size and field count. The reply
 * tests check which headers and body come out, and that the first write fixes the status and
 * headers.
 */
#include "lib/http/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/http/recorder.h"

namespace http {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

Request makeRequest(std::string method, std::string target, std::string body = "",
                    std::string contentType = "") {
  auto r = Request::Make(std::move(method), std::move(target), std::move(body));
  EXPECT_TRUE(r) << r.error().Message();
  // An empty contentType leaves the header unset, which is not the same as sending an empty one.
  if (!contentType.empty()) r->Header().Set("Content-Type", contentType);
  return std::move(*r);
}

TEST(ParseQuery, Good) {
  struct Case {
    std::string in;
    std::vector<Values::Entry> want;
  };
  // Only the first '=' splits a pair, so k=a=b gives the value a=b, and a name without '=' gets an
  // empty value. Empty pieces between '&' signs are skipped, and ';' is an ordinary character.
  // Repeated names share one entry, placed where the name first came.
  const Case cases[] = {
      {"", {}},
      {"a=1&b=2&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}},
      {"name=A%26B+c", {{"name", {"A&B c"}}}},
      {"flag&x=", {{"flag", {""}}, {"x", {""}}}},
      {"&&k=v&", {{"k", {"v"}}}},
      {"k=a=b", {{"k", {"a=b"}}}},
      {"%E2%82%AC=%e2%82%ac", {{"\xE2\x82\xAC", {"\xE2\x82\xAC"}}}},
      {"a;b=c d", {{"a;b", {"c d"}}}},
  };
  for (const auto& c : cases) {
    auto got = ParseQuery(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(got->Entries(), c.want) << c.in;
  }
}

TEST(ParseQuery, Bad) {
  // One bad escape fails the whole input, even after good pairs. Pairs are split before decoding,
  // so in b%2=2 the name ends at '=' and the message quotes just %2.
  const std::pair<std::string, std::string> cases[] = {
      {"a=%zz", "malformed form data: bad percent escape \"%zz\""},
      {"a=1&b%2=2", "malformed form data: bad percent escape \"%2\""},
      {"x=%", "malformed form data: bad percent escape \"%\""},
      {"ok=%41&bad=%4g", "malformed form data: bad percent escape \"%4g\""},
  };
  for (const auto& [in, want] : cases) {
    auto got = ParseQuery(in);
    ASSERT_FALSE(got) << in;
    EXPECT_EQ(got.error().Message(), want) << in;
  }
}

TEST(HeaderMap, NamesIgnoreCaseAndKeepOrder) {
  HeaderMap h;
  h.Add("Set-Cookie", "a=1");
  h.Add("set-cookie", "b=2");
  h.Add("X-One", "1");
  EXPECT_EQ(h.Get("SET-COOKIE"), "a=1");
  EXPECT_THAT(h.Values("Set-Cookie"), ElementsAre("a=1", "b=2"));
  // Set drops both earlier values, whatever their case, and the new field goes to the end with the
  // spelling given here. That is why X-One now comes first.
  h.Set("SET-cookie", "c=3");
  EXPECT_THAT(h.Fields(), ElementsAre(Pair("X-One", "1"), Pair("SET-cookie", "c=3")));
  h.Del("x-one");
  EXPECT_FALSE(h.Has("X-One"));
  EXPECT_EQ(h.Get("Missing"), "");
}

TEST(Request, TargetForms) {
  struct Case {
    std::string target, rawPath, path, rawQuery, user;
  };
  // Path is decoded once and RawPath is kept as sent. In /a%20b/%2F%C3%A9 the encoded slash
  // becomes a real one in Path, so only RawPath can still tell it from a separator. An absolute
  // URL without a path gives "/".
  const Case cases[] = {
      {"/subjects?x=1&y", "/subjects", "/subjects", "x=1&y", ""},
      {"/a%20b/%2F%C3%A9", "/a%20b/%2F%C3%A9", "/a b//\xC3\xA9", "", ""},
      {"http://ann:pw@example.com/p%41th?q=1", "/p%41th", "/pAth", "q=1", "ann"},
      {"http://example.com", "/", "/", "", ""},
      {"*", "*", "*", "", ""},
  };
  for (const auto& c : cases) {
    Request r = makeRequest("GET", c.target);
    EXPECT_EQ(r.Target(), c.target);
    EXPECT_EQ(r.RawPath(), c.rawPath) << c.target;
    EXPECT_EQ(r.Path(), c.path) << c.target;
    EXPECT_EQ(r.RawQuery(), c.rawQuery) << c.target;
    EXPECT_EQ(r.User(), c.user) << c.target;
  }
  for (const char* bad : {"/bad%zzpath", "relative/path", "http://[::1"}) {
    EXPECT_FALSE(Request::Make("GET", bad)) << bad;
  }
}

TEST(Request, FormsTakeBodyValuesFirstThenQuery) {
  Request r = makeRequest("POST", "/login?username=q&extra=1", "username=body&username=two",
                          "application/x-www-form-urlencoded; charset=UTF-8");
  // ParseForm returns an error object that converts to true on failure, so false here means
  // success.
  ASSERT_FALSE(r.ParseForm());
  EXPECT_THAT(r.PostForm().Entries(), ElementsAre(Pair("username", ElementsAre("body", "two"))));
  EXPECT_THAT(r.Form().All("username"), ElementsAre("body", "two", "q"));
  EXPECT_EQ(r.FormValue("username"), "body");
  EXPECT_EQ(r.FormValue("extra"), "1");
  EXPECT_EQ(r.FormValue("missing"), "");
}

TEST(Request, BodyOfOtherTypeGivesNoValues) {
  // The body is ignored without an error, even for multipart/form-data without a boundary, and the
  // query values still count.
  for (const char* type : {"", "text/plain", "application/json", "multipart/form-data"}) {
    Request r = makeRequest("POST", "/login?username=q", "username=body", type);
    EXPECT_FALSE(r.ParseForm()) << type;
    EXPECT_TRUE(r.PostForm().Empty()) << type;
    EXPECT_EQ(r.FormValue("username"), "q") << type;
  }
}

TEST(Request, FormErrors) {
  const char* kForm = "application/x-www-form-urlencoded";
  Request bad = makeRequest("POST", "/", "a=%zz&b=1", kForm);
  base::Error err = bad.ParseForm();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "malformed form data: bad percent escape \"%zz\"");
  // A second call reports the failure again, so a caller that comes later cannot take the form for
  // a good one.
  EXPECT_TRUE(bad.ParseForm()) << "the outcome is kept";

  // The limit covers the whole body, name and '=' included: 10485760 bytes pass, of which 10485758
  // are the value. One more byte fails.
  std::string limit(10 << 20, 'a');
  limit.replace(0, 2, "k=");
  Request atLimit = makeRequest("POST", "/", limit, kForm);
  EXPECT_FALSE(atLimit.ParseForm());
  EXPECT_EQ(atLimit.FormValue("k").size(), limit.size() - 2);

  Request over = makeRequest("POST", "/", limit + "a", kForm);
  err = over.ParseForm();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "http: form body too large (more than 10 MiB)");
  EXPECT_TRUE(over.FormTooLarge());
  // FormTooLarge tells a body over a limit from a malformed one; both make ParseForm fail.
  EXPECT_FALSE(bad.FormTooLarge());
}

// A small body of many pairs must not cost time and memory in proportion to its pairs.
TEST(Request, FormFieldsHaveALimit) {
  const char* kForm = "application/x-www-form-urlencoded";
  std::string pairs;
  for (int i = 0; i < 10000; ++i) pairs += "k" + std::to_string(i) + "=&";
  // The body holds exactly 10000 pairs. The empty pieces from the extra "&&" do not count, and the
  // k0 in the query does not push the request over the limit.
  Request atLimit = makeRequest("POST", "/?k0=q", pairs + "&&", kForm);
  EXPECT_FALSE(atLimit.ParseForm());
  EXPECT_EQ(atLimit.PostForm().Entries().size(), 10000u);
  EXPECT_EQ(atLimit.FormValue("k9999"), "");
  EXPECT_TRUE(atLimit.PostForm().Has("k0"));

  // pairs already ends in '&', so this adds pair number 10001.
  Request over = makeRequest("POST", "/", pairs + "one=more", kForm);
  base::Error err = over.ParseForm();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "http: too many form fields (more than 10000)");
  EXPECT_TRUE(over.FormTooLarge());
  // ParseQuery applies the same limit with the same message when called directly.
  EXPECT_EQ(ParseQuery(pairs + "x").error().Message(), err.Message());
}

TEST(Request, StateAndCleanupsLastUntilTheEnd) {
  std::vector<int> ran;
  {
    Request r = makeRequest("GET", "/");
    r.State()["session"] = 42;
    r.OnEnd([&] { ran.push_back(1); });
    r.OnEnd([&] { ran.push_back(2); });
    // The move must carry the state and the cleanups along without running them. Both objects die
    // at the end of the block, so a moved-from request that kept its cleanups would run them a
    // second time.
    Request moved = std::move(r);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(std::any_cast<int>(moved.State()["session"]), 42);
  }
  // Cleanups run in reverse order of registration, as destructors do, so a later one may still use
  // what an earlier one will release.
  EXPECT_THAT(ran, ElementsAre(2, 1));
}

TEST(Request, GetCookie) {
  Request r = makeRequest("GET", "/");
  // The surrounding quotes are not part of the value, while the '=' inside it is. The second
  // Cookie field checks that lookup goes past the first.
  r.Header().Add("Cookie", "a=1; login-session=\"abc=\"; bad=x\\y");
  r.Header().Add("Cookie", "later=2");
  EXPECT_EQ(r.GetCookie("a")->Value, "1");
  EXPECT_EQ(r.GetCookie("login-session")->Value, "abc=");
  EXPECT_EQ(r.GetCookie("later")->Value, "2");
  EXPECT_FALSE(r.GetCookie("bad")) << "a value with a backslash is not a cookie value";
  EXPECT_FALSE(r.GetCookie("missing"));
}

TEST(Cookie, SetCookieAttributes) {
  Cookie c;
  c.Name = "login-session";
  c.Value = "v=";
  c.Path = "/";
  // Thirty days in seconds: 30 * 86400 = 2592000.
  c.MaxAge = 2592000;
  c.Expires = base::Time::FromUnix(1136214245);
  c.HttpOnly = true;
  c.SameSite = Cookie::SameSiteMode::kLax;
  ResponseRecorder w;
  SetCookie(w, c);
  EXPECT_EQ(w.Header().Get("Set-Cookie"),
            "login-session=v=; Path=/; Expires=Mon, 02 Jan 2006 15:04:05 GMT; Max-Age=2592000; "
            "HttpOnly; SameSite=Lax");

  Cookie odd;
  odd.Name = "n";
  // The ';' and the quote are dropped, giving a bc, and the space makes the value quoted. Dropping
  // ';' from the path as well keeps its text from starting a new attribute. A negative MaxAge is
  // written as Max-Age=0, which makes a browser delete the cookie.
  odd.Value = "a b;\"c";
  odd.Path = "/x;Domain=evil";
  odd.MaxAge = -1;
  EXPECT_EQ(odd.String(), "n=\"a bc\"; Path=/xDomain=evil; Max-Age=0");

  Cookie badName;
  badName.Name = "bad name";
  ResponseRecorder w2;
  // A name with a space cannot be written as a cookie, so no header is added and the caller gets
  // no exception.
  SetCookie(w2, badName);
  EXPECT_FALSE(w2.Header().Has("Set-Cookie"));
}

TEST(Reply, Error) {
  ResponseRecorder w;
  // This length belongs to some earlier body. Error must remove it, or the client would wait for
  // 99 bytes that the short message does not have.
  w.Header().Set("Content-Length", "99");
  Error(w, "record not found", 500);
  EXPECT_EQ(w.Status(), 500);
  EXPECT_EQ(w.SentHeader().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.SentHeader().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(w.SentHeader().Has("Content-Length"));
  EXPECT_EQ(w.BodyText(), "record not found\n");
}

TEST(Reply, Redirect) {
  struct Case {
    std::string method, target;
    int status;
    std::string location, body;
  };
  // Location and the link are escaped differently: non-ASCII bytes are percent-encoded in both,
  // but '&' and '"' become entities only in the HTML. Only the GET cases get the small HTML body.
  const Case cases[] = {
      {"GET", "/teachers", 303, "/teachers", "<a href=\"/teachers\">See Other</a>.\n\n"},
      {"GET", "/login", 307, "/login", "<a href=\"/login\">Temporary Redirect</a>.\n\n"},
      {"GET", "/a?x=1&y=\"2\"", 301, "/a?x=1&y=\"2\"",
       "<a href=\"/a?x=1&amp;y=&#34;2&#34;\">Moved Permanently</a>.\n\n"},
      {"GET", "/caff\xC3\xA8", 303, "/caff%C3%A8", "<a href=\"/caff%C3%A8\">See Other</a>.\n\n"},
      {"POST", "/teachers", 303, "/teachers", ""},
      // A backslash is a slash to browsers: "/\\evil.test/x" would leave the site.
      {"POST", "/\\evil.test/x", 301, "/%5Cevil.test/x", ""},
      {"HEAD", "/teachers", 303, "/teachers", ""},
  };
  for (const auto& c : cases) {
    Request r = makeRequest(c.method, "/");
    ResponseRecorder w;
    Redirect(w, r, c.target, c.status);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.SentHeader().Get("Location"), c.location);
    EXPECT_EQ(w.BodyText(), c.body);
    // Get gives an empty string for an absent field, so this expects no Content-Type on POST and
    // HEAD.
    EXPECT_EQ(w.SentHeader().Get("Content-Type"),
              c.method == "GET" ? "text/html; charset=utf-8" : "");
  }
}

TEST(ResponseRecorder, FirstWriteCommits) {
  ResponseRecorder w;
  w.Header().Set("A", "1");
  // Writing without a WriteHeader call sends status 200 and fixes the headers as they stand. The
  // later 500 and the field B therefore have no effect, but body text is still appended.
  w.Write("partial");
  w.WriteHeader(500);
  w.Header().Set("B", "2");
  w.Write(" failure text");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.SentHeader().Get("A"), "1");
  EXPECT_FALSE(w.SentHeader().Has("B"));
  EXPECT_EQ(w.BodyText(), "partial failure text");
}

}  // namespace
}  // namespace http
