#include "lib/i18n/i18n.h"

#include <algorithm>
#include <charconv>

#include <boost/locale.hpp>

namespace i18n {
namespace {

namespace bl = boost::locale;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The weight of one Accept-Language entry: its "q" parameter, 1 when absent, -1 when
// it does not read (the entry is then ignored).
double weight(std::string_view params) {
  while (!params.empty()) {
    std::size_t semi = params.find(';');
    std::string_view p = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? "" : params.substr(semi + 1);
    if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
    p.remove_prefix(2);
    double q = -1;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), q);
    if (ec != std::errc() || end != p.data() + p.size() || q < 0 || q > 1) return -1;
    return q;
  }
  return 1;
}

// Writes `text` with its placeholders filled as the general format writes them, for
// the common message whose placeholders are all plain ("{1}") and whose arguments are
// texts and whole numbers; a list page asks for one per row, and the general format
// builds a stream for each. False, with `out` unspecified, for anything else (a
// placeholder with options, a brace of the text's own, another kind of argument).
bool fillPlain(std::string_view text, std::span<const Arg> args, std::string& out) {
  out.clear();
  out.reserve(text.size() + 16 * args.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t brace = text.find_first_of("{}", at);
    out.append(text.substr(at, brace - at));
    if (brace == std::string_view::npos) break;
    if (text[brace] == '}') return false;
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(text.data() + brace + 1, text.data() + text.size(), n);
    if (ec != std::errc() || end == text.data() + text.size() || *end != '}' || n == 0 ||
        n > args.size())
      return false;
    const Arg& a = args[n - 1];
    if (const auto* v = std::get_if<std::string_view>(&a))
      out.append(*v);
    else if (const auto* i = std::get_if<std::int64_t>(&a))
      out.append(std::to_string(*i));
    else
      return false;
    at = static_cast<std::size_t>(end - text.data()) + 1;
  }
  return true;
}

}  // namespace

std::string Language::Text(std::string_view msgid, std::span<const Arg> args) const {
  const auto& messages = std::use_facet<bl::message_format<char>>(locale_);
  std::string id(msgid);
  const char* text = nullptr;
  auto count = std::find_if(args.begin(), args.end(),
                            [](const Arg& a) { return std::holds_alternative<std::int64_t>(a); });
  if (count != args.end()) {
    // A message without plural forms has only one: ask for it by the singular then.
    auto n = std::clamp<std::int64_t>(std::get<std::int64_t>(*count), INT32_MIN, INT32_MAX);
    text = messages.get(0, nullptr, id.c_str(), static_cast<int>(n));
  }
  if (!text) text = messages.get(0, nullptr, id.c_str());
  std::string translated = text ? text : id;
  if (args.empty()) return translated;
  if (std::string out; fillPlain(translated, args, out)) return out;
  // The format keeps references to its arguments until it is written out.
  std::vector<std::variant<std::string, std::int64_t, double>> values;
  values.reserve(args.size());
  for (const Arg& a : args)
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string_view>)
            values.emplace_back(std::string(v));
          else if constexpr (std::is_same_v<V, base::Time>)
            values.emplace_back(static_cast<double>(v.UnixSeconds()));  // a date reads seconds
          else
            values.emplace_back(v);
        },
        a);
  try {
    bl::format format(translated);
    for (const auto& v : values) std::visit([&](const auto& x) { format % x; }, v);
    return format.str(locale_);
  } catch (const std::exception&) {
    return id;
  }
}

base::Result<Languages> Languages::Load(std::span<const Catalog> catalogs,
                                        std::string_view domain) {
  Languages out;
  bl::generator generator;
  generator.locale_cache_enabled(false);
  for (const Catalog& c : catalogs) {
    auto language = std::make_shared<Language>();
    language->tag_ = std::string(c.Tag);
    try {
      std::locale base = generator(std::string(c.Locale) + ".UTF-8");
      bl::gnu_gettext::messages_info info;
      info.language = std::string(c.Tag);
      info.encoding = "UTF-8";
      info.domains.emplace_back(std::string(domain));
      info.paths.emplace_back(".");
      // The catalog is in memory: every file the loader asks for is this one.
      info.callback = [mo = c.Mo](const std::string&, const std::string&) {
        return std::vector<char>(mo.begin(), mo.end());
      };
      language->locale_ = std::locale(base, bl::gnu_gettext::create_messages_facet<char>(info));
    } catch (const std::exception& e) {
      return base::Error("catalog " + language->tag_ + ": " + e.what());
    }
    out.languages_.push_back(std::move(language));
  }
  return out;
}

const Language* Languages::Find(std::string_view tag) const {
  std::string primary = lower(trim(tag.substr(0, tag.find('-'))));
  for (const auto& l : languages_)
    if (l->Tag() == primary) return l.get();
  return nullptr;
}

const Language& Languages::Negotiate(std::string_view acceptLanguage,
                                     const Language& fallback) const {
  const Language* best = nullptr;
  double bestWeight = 0;
  while (!acceptLanguage.empty()) {
    std::size_t comma = acceptLanguage.find(',');
    std::string_view entry = acceptLanguage.substr(0, comma);
    acceptLanguage = comma == std::string_view::npos ? "" : acceptLanguage.substr(comma + 1);
    std::size_t semi = entry.find(';');
    double q = weight(semi == std::string_view::npos ? "" : entry.substr(semi + 1));
    const Language* l = Find(entry.substr(0, semi));
    if (l && q > bestWeight) {  // among equal weights the first listed wins
      best = l;
      bestWeight = q;
    }
  }
  return best ? *best : fallback;
}

std::vector<std::string> Languages::Tags() const {
  std::vector<std::string> tags;
  for (const auto& l : languages_) tags.push_back(l->Tag());
  return tags;
}

}  // namespace i18n
