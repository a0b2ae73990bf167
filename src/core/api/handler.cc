#include "core/api/handler.h"

#include <malloc.h>

#include <charconv>
#include <optional>

#include "core/api/session.h"
#include "core/config/config.h"
#include "core/renderer/renderer.h"
#include "lib/base/stack_trace.h"

namespace api {
namespace {

// Lets the renderer stream a page into an HTTP reply.
class ReplyAdapter : public renderer::Reply {
 public:
  explicit ReplyAdapter(http::ResponseWriter& w) : w_(w) {}
  void SetHeader(std::string_view name, std::string_view value) override {
    w_.Header().Set(name, value);
  }
  void Write(std::string_view chunk) override { w_.Write(chunk); }

 private:
  http::ResponseWriter& w_;
};

}  // namespace

Failure::Failure(const std::string& text, int status)
    : std::runtime_error(text), trace_(base::StackTrace()), status_(status) {}

void must(const base::Error& err) {
  if (err) throw Failure(err.Message());
}

std::optional<std::uint64_t> parseID(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

void decodeFormValues(http::Request& r,
                      const std::function<base::Error(const http::Values&)>& decode) {
  if (base::Error err = r.ParseForm()) throw Failure(err.Message(), r.FormTooLarge() ? 413 : 500);
  must(decode(r.PostForm()));
}

void writeJSONText(http::ResponseWriter& w, std::string body) {
  w.Header().Set("Content-Type", "application/json");
  body.push_back('\n');
  w.Write(body);
}

const i18n::Language& language(http::Request& r) {
  auto& slot = r.State()["language"];
  if (!slot.has_value())
    slot = &renderer::Languages().Negotiate(r.Header().Get("Accept-Language"),
                                            renderer::DefaultLanguage());
  return *std::any_cast<const i18n::Language*>(slot);
}

std::string tr(http::Request& r, std::string_view msgid, std::initializer_list<i18n::Arg> args) {
  return language(r).Text(msgid, args);
}

base::Error renderLayout(http::ResponseWriter& w, http::Request& r, std::string_view layout,
                         std::string_view name, const tmpl::Value& data) {
  std::string notice = takeNotice(w, r);
  ReplyAdapter reply(w);
  return renderer::Render(reply, layout, name, data, {&language(r), notice});
}

namespace {

// The budget of ORVANE_PAGE_MEMORY, made on first use (after the settings are read);
// null when the setting is 0.
base::WeightedSemaphore* pageMemory() {
  static std::optional<base::WeightedSemaphore> budget =
      config::PageMemory ? std::make_optional<base::WeightedSemaphore>(config::PageMemory)
                         : std::nullopt;
  return budget ? &*budget : nullptr;
}

}  // namespace

PageBudget::PageBudget(PageWeight& weight) : weight_(weight) {
  base::WeightedSemaphore* budget = pageMemory();
  if (budget && weight.Bytes() >= kSmallBytes) hold_ = budget->Acquire(weight.Bytes());
}

PageBudget::~PageBudget() {
  // Each worker thread allocates from an arena of its own, and the allocator keeps what
  // a large page freed in that arena, for that thread alone: after a while every worker
  // would hold the largest page it ever built. Handing the free pages of every arena
  // back is little beside building a large page, and is done before the share goes back
  // so that the next page starts from it. Smaller pages leave theirs for the worker's
  // next page: taking the pages back from the system at every request would halve the
  // throughput of thousand-row lists.
  if (recordBytes_ * PageWeight::kPeakPerRecordByte >= kTrimBytes) malloc_trim(0);
}

void render(http::ResponseWriter& w, http::Request& r, std::string_view name,
            const tmpl::Value& data) {
  must(renderLayout(w, r, "base", name, data));
}

}  // namespace api
