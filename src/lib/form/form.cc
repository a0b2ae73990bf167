/*
 * Supplies the non-template half of form decoding: splitting keys, matching names, reading scalar
 * values and wording errors. Keys are lower-cased once when split, so the walk over a record's
 * members has to lower just the member's name at each comparison. A reader signals failure by
 * returning false, and the caller turns that into an entry in Errors. Join condenses the entries
 * into one error once the last key is decoded.
 */
#include "lib/form/form.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "lib/text/text.h"

namespace form::detail {
namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<std::string> SplitLowered(std::string_view key) {
  std::vector<std::string> parts;
  // The result holds at least one part, which walkRecord needs because it takes parts.front(). An
  // empty key gives one empty part, and "a." gives "a" and "".
  for (std::size_t from = 0;;) {
    std::size_t dot = key.find('.', from);
    // With no dot left, npos - from still reaches past the end, and substr cuts it to the rest of
    // the key.
    parts.push_back(text::ToLower(key.substr(from, dot - from)));
    if (dot == std::string_view::npos) return parts;
    from = dot + 1;
  }
}

void Errors::InvalidPath(const std::string& key) {
  list_.push_back("schema: invalid path " + text::Quote(key));
}

void Errors::NoConverter(std::string_view typeName) {
  list_.push_back(fmt::format("schema: converter not found for {}", typeName));
}

void Errors::Conversion(const std::string& key, long index, const std::string& reason) {
  std::string message = index < 0 ? "schema: error converting value for " + text::Quote(key)
                                  : fmt::format("schema: error converting value for index {} of {}",
                                                index, text::Quote(key));
  if (!reason.empty()) message += ". Details: " + reason;
  list_.push_back(std::move(message));
}

base::Error Errors::Join() const {
  switch (list_.size()) {
    case 0:
      return {};
    case 1:
      return base::Error(list_.front());
    case 2:
      return base::Error(list_.front() + " (and 1 other error)");
    default:
      return base::Error(fmt::format("{} (and {} other errors)", list_.front(), list_.size() - 1));
  }
}

bool Read(std::string_view value, std::string& out, std::string&) {
  out = value;
  return true;
}

bool Read(std::string_view value, bool& out, std::string&) {
  // Spellings match exactly, so "yes" or "tRUE" does not convert. "on" is what a browser posts for
  // a ticked checkbox that has no value of its own.
  for (std::string_view t : {"on", "1", "t", "T", "TRUE", "true", "True"})
    if (value == t) return out = true, true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (value == f) return out = false, true;
  return false;
}

namespace {

template <class N>
bool readNumber(std::string_view value, N& out) {
  // from_chars takes no leading "+"; a sign must still be followed by the number.
  if constexpr (std::is_signed_v<N> || std::is_floating_point_v<N>) {
    // "+5" reads as 5, while "+-5" and a lone "+" keep their plus and are then refused by
    // from_chars.
    if (value.size() > 1 && value.front() == '+' && value[1] != '-') value.remove_prefix(1);
  }
  if (value.empty()) return false;
  const char* end = value.data() + value.size();
  auto [ptr, ec] = std::from_chars(value.data(), end, out);
  // The whole text must be consumed, so "12abc" fails. "1,2" fails here as well, which is what
  // makes applyScalarList split it at the comma.
  return ec == std::errc() && ptr == end;
}

}  // namespace

bool ReadSigned(std::string_view value, std::int64_t& out) { return readNumber(value, out); }
bool ReadUnsigned(std::string_view value, std::uint64_t& out) { return readNumber(value, out); }
bool Read(std::string_view value, double& out, std::string&) { return readNumber(value, out); }
bool Read(std::string_view value, float& out, std::string&) { return readNumber(value, out); }

bool Read(std::string_view value, base::Time& out, std::string& reason) {
  std::optional<base::Time> t = base::Time::ParseRFC3339(value);
  if (!t) {
    reason = "parsing time " + text::Quote(value) + ": not an RFC 3339 date and time";
    return false;
  }
  out = *t;
  return true;
}

std::string DottedName(std::string_view qualified) {
  std::size_t last = qualified.rfind("::");
  if (last == std::string_view::npos) return std::string(qualified);
  // For "a::b::C" last is 4 and previous is 1, so the name starts at 3 and "b::C" becomes "b.C".
  // When last is 0, last - 1 would wrap around and find the same separator again.
  std::size_t previous = last == 0 ? std::string_view::npos : qualified.rfind("::", last - 1);
  std::size_t from = previous == std::string_view::npos ? 0 : previous + 2;
  std::string name(qualified.substr(from));
  name.replace(last - from, 2, ".");
  return name;
}

bool EqualsLowered(std::string_view lowered, std::string_view name) {
  if (lowered.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (lowered[i] != asciiLower(name[i])) return false;
  return true;
}

std::optional<std::size_t> ListIndex(std::string_view part) {
  if (part.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
    // Testing after each digit keeps n below the limit before the next multiplication, so a long
    // run of digits cannot overflow. Leading zeros are accepted: "007" is 7.
    if (n >= kMaxListIndex) return std::nullopt;
  }
  return n;
}

}  // namespace form::detail
