/*
 * Runs the HTML renderer on template files written to a temporary directory and checks its pages,
 * error texts and load messages. A test writes its files first, because NewHTMLRenderer reads and
 * parses them at once, and then renders into a FakeReply that records headers and chunks. The log
 * level, the configured language and the renderer given to Use() belong to the whole process, so
 * whatever changes them has to put them back.
 */
#include "core/renderer/renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/config/config.h"

// Named, so that error messages spell the type the same with every compiler.
namespace renderer_test {
// Templates reach these members as .Title and .Rows through the description below; a name outside
// it is an error when the page runs.
struct Page {
  std::string Title;
  std::vector<std::string> Rows;
};
BOOST_DESCRIBE_STRUCT(Page, (), (Title, Rows))
}  // namespace renderer_test

namespace {

namespace fs = std::filesystem;
using renderer_test::Page;

// Keeps each Write as a chunk of its own, so a test can check both the joined body and how it was
// split.
struct FakeReply : renderer::Reply {
  std::map<std::string, std::string> headers;
  std::vector<std::string> chunks;
  void SetHeader(std::string_view name, std::string_view value) override {
    headers[std::string(name)] = std::string(value);
  }
  void Write(std::string_view chunk) override { chunks.emplace_back(chunk); }
  std::string Body() const {
    std::string b;
    for (const auto& c : chunks) b += c;
    return b;
  }
};

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test name keep directories apart when tests run in several processes
    // at once.
    root_ = fs::temp_directory_path() /
            ("renderer_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process IDs are reused, so a directory left by an interrupted run could otherwise add its
    // templates to this one.
    fs::remove_all(root_);
    fs::create_directories(root_ / "templates");
    saved_ = config::LogLevel;
    config::LogLevel = 0;
  }
  void TearDown() override {
    config::LogLevel = saved_;
    fs::remove_all(root_);
  }
  void file(const std::string& rel, const std::string& text) {
    fs::path p = root_ / "templates" / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before a renderer reads it.
    std::ofstream(p) << text;
  }
  // Ends with a slash because the expected messages put the file name straight after it.
  std::string dir() const { return (root_ / "templates").string() + "/"; }

  fs::path root_;
  std::int64_t saved_ = 0;
};

TEST_F(RendererTest, LayoutsArePartOfEveryPageAndLaterDefinitionsWin) {
  file(
      "layout/a.tpl",
      R"({{define "base"}}<h1>{{.Title}}</h1>{{block "content" .}}none{{end}}|{{template "side"}}{{end}}{{define "side"}}A{{end}})");
  // Read after a.tpl, so its "side" replaces the earlier one and each page below ends in "|B".
  file("layout/b.tpl", R"({{define "side"}}B{{end}})");
  file("subjects.tpl", R"({{define "content"}}{{range .Rows}}<p>{{.}}</p>{{end}}{{end}})");
  // Defines no "content", so the default text of the block, "none", is what shows. The page is
  // called "plain": both extensions are dropped.
  file("plain.html.tpl", "{{/* only the layout */}}");
  // Both files make the page "twice"; "twice.tpl" sorts after "twice.html.tpl" and wins.
  file("twice.html.tpl", R"({{define "content"}}first{{end}})");
  file("twice.tpl", R"({{define "content"}}second{{end}})");
  // This text does not parse, so a successful start shows that files without the .tpl extension
  // are passed over.
  file("notes.txt", "{{not a template");
  auto r = renderer::NewHTMLRenderer(dir());
  ASSERT_TRUE(r) << r.error().Message();

  Page page{"Subjects & more", {"Math", "<Art>"}};
  struct {
    std::string name, want;
  } cases[] = {
      {"subjects", "<h1>Subjects &amp; more</h1><p>Math</p><p>&lt;Art&gt;</p>|B"},
      {"plain", "<h1>Subjects &amp; more</h1>none|B"},
      {"twice", "<h1>Subjects &amp; more</h1>second|B"},
  };
  for (const auto& c : cases) {
    FakeReply w;
    ASSERT_FALSE((*r)->Render(w, "base", c.name, page)) << c.name;
    EXPECT_EQ(w.Body(), c.want) << c.name;
    EXPECT_EQ(w.headers["Content-Type"], "text/html; charset=utf-8");
  }
  // Each file is also a template of its own, named after its base name.
  FakeReply w;
  EXPECT_FALSE((*r)->Render(w, "subjects.tpl", "subjects", page));
  EXPECT_EQ((*r)->TemplatePath, dir());
}

TEST_F(RendererTest, WithoutLayoutsAPageDefinesItsOwnBase) {
  fs::create_directories(root_ / "templates" / "layout");  // there, but empty
  file("login.tpl", R"({{define "login"}}<form action="/login">{{.}}</form>{{end}})");
  auto r = renderer::NewHTMLRenderer(dir());
  ASSERT_TRUE(r);
  FakeReply w;
  ASSERT_FALSE((*r)->Render(w, "login", "login", tmpl::Value()));
  EXPECT_EQ(w.Body(), R"(<form action="/login"></form>)");
  FakeReply w2;
  // The page is known but no file defines "base", so the error names the template and not the
  // page.
  EXPECT_EQ((*r)->Render(w2, "base", "login", tmpl::Value()).Message(),
            "template: \"base\" is undefined");
}

TEST_F(RendererTest, UnknownPagesAndMissingDirectories) {
  // A missing directory is not an error: it gives a renderer without pages, which then fails like
  // any other on an unknown page.
  auto none = renderer::NewHTMLRenderer((root_ / "absent").string());
  ASSERT_TRUE(none);
  file("a.tpl", R"({{define "base"}}a{{end}})");
  auto r = renderer::NewHTMLRenderer(dir());
  ASSERT_TRUE(r);
  for (auto* rr : {none->get(), r->get()}) {
    FakeReply w;
    EXPECT_EQ(rr->Render(w, "base", "teachers", tmpl::Value()).Message(),
              "Template teachers not found");
    // Nothing is sent before the page is found, so the caller can still answer with an error of
    // its own.
    EXPECT_TRUE(w.chunks.empty());
    EXPECT_TRUE(w.headers.empty());
  }
}

TEST_F(RendererTest, LoadLinesFollowLogLevelInByteOrder) {
  // Created out of order, so the order of the messages cannot come from creation. Capitals sort
  // first by byte: B is 0x42 and a is 0x61. The test needs a file system that tells b.tpl from
  // B.tpl.
  file("b.tpl", "b");
  file("a.tpl", "a");
  file("B.tpl", "B");
  for (std::int64_t level : {0, 2}) {
    config::LogLevel = level;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(renderer::NewHTMLRenderer(dir()));
    std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    // Cuts each message from "Load " to the end of its line, which drops whatever the logger puts
    // in front.
    for (std::size_t p = err.find("Load "); p != std::string::npos; p = err.find("Load ", p + 1))
      lines.push_back(err.substr(p, err.find('\n', p) - p));
    if (level == 0) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 3u) << err;
    EXPECT_EQ(lines[0], "Load " + dir() + "B.tpl template");
    EXPECT_EQ(lines[1], "Load " + dir() + "a.tpl template");
    EXPECT_EQ(lines[2], "Load " + dir() + "b.tpl template");
  }
}

TEST_F(RendererTest, ParseAndRunErrorsNameTheirPlace) {
  file("layout/base.tpl", "{{define \"base\"}}{{template \"content\" .}}{{end}}");
  file("good.tpl", "{{define \"content\"}}x\n{{.Missing}}{{end}}");
  auto r = renderer::NewHTMLRenderer(dir());
  ASSERT_TRUE(r);
  FakeReply w;
  // 2:3 is the second line and its third character, the dot of .Missing after the two braces.
  EXPECT_EQ((*r)->Render(w, "base", "good", Page{}).Message(),
            "template: " + dir() +
                "good.tpl:2:3: executing \"content\" at <.Missing>: can't "
                "evaluate field Missing in type renderer_test::Page");
  EXPECT_EQ(w.Body(), "x\n");  // what was written before the failure stays written

  // One file that does not parse makes the whole load fail, although good.tpl still parses.
  file("zbad.tpl", "ok\n{{if}}");
  auto bad = renderer::NewHTMLRenderer(dir());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "template: " + dir() + "zbad.tpl:2: missing value for if");
}

TEST_F(RendererTest, LargePagesAreStreamedInChunks) {
  file("big.tpl", R"({{define "base"}}{{range .Rows}}<p>{{.}}</p>{{end}}{{end}})");
  auto r = renderer::NewHTMLRenderer(dir());
  ASSERT_TRUE(r);
  Page page;
  page.Rows.assign(5000, std::string(20, 'x'));
  FakeReply w;
  ASSERT_FALSE((*r)->Render(w, "base", "big", page));
  // Each row is 3 + 20 + 4 = 27 bytes, 135000 in all; more than five writes show that the page is
  // not sent in one piece.
  EXPECT_GT(w.chunks.size(), 5u);
  EXPECT_EQ(w.Body().size(), 5000u * 27);
}

TEST_F(RendererTest, PackageRenderNeedsUse) {
  FakeReply w;
  EXPECT_EQ(renderer::Render(w, "base", "a", tmpl::Value()).Message(),
            "You should set a renderer with Use() first if you want to use Renderer() package "
            "function.");
  file("a.tpl", R"({{define "base"}}hi {{.Title}}{{end}})");
  auto r = renderer::NewHTMLRenderer(dir());
  ASSERT_TRUE(r);
  renderer::Use(*r);
  ASSERT_FALSE(renderer::Render(w, "base", "a", Page{"there", {}}));
  EXPECT_EQ(w.Body(), "hi there");
  // Use() sets a renderer for the whole process. Without this reset the first check would fail if
  // the test ran again in the same process.
  renderer::Use(nullptr);
}

TEST_F(RendererTest, PagesSpeakTheirLanguageAndShowTheNotice) {
  // T looks a text up in the page's language and fills {1} from the arguments; the 2 picks the
  // plural form. The title is escaped in the translated text too, and an empty notice skips the
  // with block.
  file("a.tpl", R"({{define "base"}}<html lang="{{lang}}">{{T "Save"}} {{T "Class {1}" .Title}})"
                R"( {{T "teachers" 2}}{{with notice}} [{{.}}]{{end}}</html>{{end}})");
  auto r = renderer::NewHTMLRenderer(dir());
  ASSERT_TRUE(r) << r.error().Message();
  struct Case {
    const char* tag;  // null: the configured language
    std::string_view notice;
    const char* want;
  };
  const Case cases[] = {
      {"en", "", "<html lang=\"en\">Save Class 4&lt;A teachers</html>"},
      {"it", "Salvato", "<html lang=\"it\">Salva Classe 4&lt;A docenti [Salvato]</html>"},
      {nullptr, "", "<html lang=\"it\">Salva Classe 4&lt;A docenti</html>"},
  };
  for (const Case& c : cases) {
    FakeReply w;
    const i18n::Language* language = c.tag ? renderer::Languages().Find(c.tag) : nullptr;
    ASSERT_FALSE((*r)->Render(w, "base", "a", Page{"4<A", {}}, {language, c.notice}));
    EXPECT_EQ(w.Body(), c.want);
  }
}

TEST_F(RendererTest, ALanguageWithoutCatalogStopsTheStart) {
  std::string saved = config::Language;
  config::Language = "fr";
  auto r = renderer::NewHTMLRenderer(dir());
  // Restored before the assertions, because a failed ASSERT leaves the test at once and later
  // tests would start with "fr".
  config::Language = saved;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "ORVANE_LANGUAGE: \"fr\" is not one of the languages (it, en)");
}

}  // namespace
