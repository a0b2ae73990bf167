#include "core/api/handler.h"

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "core/api/session.h"
#include "core/config/config.h"
#include "core/renderer/renderer.h"
#include "lib/base/semaphore.h"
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

const http::Values& postedForm(http::Request& r) {
  if (base::Error err = r.ParseForm()) throw Failure(err.Message(), r.FormTooLarge() ? 413 : 500);
  return r.PostForm();
}

std::optional<std::int64_t> weeklyHours(std::string_view text) {
  if (text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::optional<std::uint64_t> hours = parseID(text);
  if (!hours || *hours > static_cast<std::uint64_t>(orm::kMaxWeeklyHours)) return std::nullopt;
  return static_cast<std::int64_t>(*hours);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string hoursError(http::Request& r) {
  for (const auto& [key, values] : postedForm(r).Entries()) {
    if (!equalsIgnoringCase(key, "Hours")) continue;
    for (const std::string& v : values)
      if (!v.empty() && !weeklyHours(v))
        return tr(r, "The weekly hours must be a whole number from 0 to {1}: \"{2}\" is not.",
                  {orm::kMaxWeeklyHours, std::string_view(v)});
  }
  return "";
}

void decodeFormValues(http::Request& r,
                      const std::function<base::Error(const http::Values&)>& decode) {
  must(decode(postedForm(r)));
}

void writeJSONText(http::ResponseWriter& w, std::string body) {
  w.Header().Set("Content-Type", "application/json");
  body.push_back('\n');
  w.Write(body);
}

const i18n::Language& language(http::Request& r) {
  auto& slot = r.State()["language"];
  if (!slot.has_value()) {
    const i18n::Language* chosen = nullptr;
    if (auto cookie = r.GetCookie(kLanguageCookie)) {
      chosen = renderer::Languages().Find(cookie->Value);
      if (chosen && chosen->Tag() != cookie->Value) chosen = nullptr;  // not the switch's
    }
    slot = chosen ? chosen
                  : &renderer::Languages().Negotiate(r.Header().Get("Accept-Language"),
                                                     renderer::DefaultLanguage());
  }
  return *std::any_cast<const i18n::Language*>(slot);
}

std::string tr(http::Request& r, std::string_view msgid, std::initializer_list<i18n::Arg> args) {
  return language(r).Text(msgid, args);
}

base::Error renderLayout(http::ResponseWriter& w, http::Request& r, std::string_view layout,
                         std::string_view name, const tmpl::Value& data) {
  std::string notice = takeNotice(w, r);
  ReplyAdapter reply(w);
  return renderer::Render(reply, layout, name, data, {&language(r), notice, r.Target()});
}

namespace {

// A page's peak for each byte its records hold: besides the records, the rows read from
// the database, the sort keys, the template engine's work and the page's output. The list
// pages, forms and dashboard of 8,000-row tables peak at 1.1 to 1.8 times it.
constexpr std::uint64_t kPeakPerRecordByte = 2;
// Pages below this size take no share: threads times this much is little memory.
constexpr std::uint64_t kSmallBytes = 1 << 20;
// Pages of this size and more give their memory back to the system when done; smaller
// ones leave at most threads times this much in the workers' arenas.
constexpr std::uint64_t kTrimBytes = 16 << 20;

// Where a large page's request keeps its route's share (what the last build weighed) and
// the part of the budget it holds, which goes back when the request ends.
const std::string kShareKey = "page share";
const std::string kHoldKey = "page memory held";

using Share = std::atomic<std::uint64_t>;
using Hold = base::WeightedSemaphore::Hold;

// The budget of ORVANE_PAGE_MEMORY, made on first use (after the settings are read); null
// when the setting is 0. Never destroyed: at the process's end requests may still wait in
// it, holding connections of a server already gone.
base::WeightedSemaphore* pageMemory() {
  static base::WeightedSemaphore* const budget =
      config::PageMemory ? new base::WeightedSemaphore(config::PageMemory) : nullptr;
  return budget;
}

void keep(http::Request& r, Hold held) {
  r.State()[kHoldKey] = std::make_shared<Hold>(std::move(held));
}

}  // namespace

http::Gate largePage() {
  auto share = std::make_shared<Share>(std::numeric_limits<std::uint64_t>::max());
  return [share](http::Request& r, std::function<void()> run) {
    r.State()[kShareKey] = share.get();
    base::WeightedSemaphore* budget = pageMemory();
    std::uint64_t bytes = share->load(std::memory_order_relaxed);
    if (budget == nullptr || bytes < kSmallBytes) return true;
    std::optional<Hold> held = budget->Acquire(bytes, [&r, run = std::move(run)](Hold later) {
      keep(r, std::move(later));
      run();
    });
    if (!held) return false;
    keep(r, std::move(*held));
    return true;
  };
}

PageBudget::PageBudget(http::Request& r) {
  auto found = r.State().find(kShareKey);
  if (found != r.State().end()) share_ = std::any_cast<Share*>(found->second);
}

void PageBudget::weighed(std::uint64_t recordBytes) {
  recordBytes_ += recordBytes;
  if (share_) share_->store(recordBytes_ * kPeakPerRecordByte, std::memory_order_relaxed);
}

PageBudget::~PageBudget() {
  // Each worker thread allocates from an arena of its own, and the allocator keeps what
  // a large page freed in that arena, for that thread alone: after a while every worker
  // would hold the largest page it ever built. Handing the free pages of every arena
  // back is little beside building a large page, and is done before the request gives
  // its share back, so that the next page starts from it. Smaller pages leave theirs for
  // the worker's next page: taking the pages back from the system at every request would
  // halve the throughput of thousand-row lists.
  if (recordBytes_ * kPeakPerRecordByte >= kTrimBytes) malloc_trim(0);
}

void render(http::ResponseWriter& w, http::Request& r, std::string_view name,
            const tmpl::Value& data) {
  must(renderLayout(w, r, "base", name, data));
}

namespace detail {

std::string valueText(const db::Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using V = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return "";
        } else if constexpr (std::is_same_v<V, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<V, base::Time>) {
          return x.IsZero() ? "" : x.RFC3339();
        } else if constexpr (std::is_same_v<V, bool>) {
          return x ? "true" : "false";
        } else {
          return fmt::format("{}", x);
        }
      },
      v);
}

// FNV-1a: stable across builds, so that processes of two versions agree on a form's version.
std::string digest(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return fmt::format("{:016x}", h);
}

void renderConflict(http::ResponseWriter& w, http::Request& r, const EditedKind& kind,
                    ConflictPage page) {
  for (ConflictField& f : page.Fields)
    for (const auto& [member, label] : kind.labels)
      if (f.Field == member) f.Field = label;
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(409);
  render(w, r, "conflict", page);
}

void renderGone(http::ResponseWriter& w, http::Request& r, const EditedKind& kind) {
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(404);
  render(w, r, "gone", GonePage{kind.gone, tmpl::URL{kind.list}, kind.listName});
}

}  // namespace detail


void renderRefused(http::ResponseWriter& w, http::Request& r, std::string_view name,
                   const tmpl::Value& data) {
  w.WriteHeader(422);
  render(w, r, name, data);
}

}  // namespace api
