// Compact JSON writing of described records and plain values, safe to embed in HTML:
// "<", ">", "&", U+2028 and U+2029 are written as \u escapes.
//
//   struct DeleteReply { std::string RedirectUrl;
//                        static constexpr std::array<base::Alias, 1> JsonKeys{{{"RedirectUrl",
//                        "redirect_url"}}}; };
//   BOOST_DESCRIBE_STRUCT(DeleteReply, (), (RedirectUrl))
//   json::Marshal(DeleteReply{"/subjects"});  // {"redirect_url":"/subjects"}
//
// A described record is an object whose keys are its public members in order, those of
// embedded records first, each under base::JsonKey. Texts, booleans, integers, floating
// numbers, base::Time (an RFC 3339 string), std::optional (null when absent),
// std::vector (an array) and std::map with text keys (an object) nest freely.
#pragma once

#include <string>
#include <string_view>

#include "lib/json/detail/writer.h"

namespace json {

// Appends the JSON text of `value` to `out`.
template <class T>
void Append(std::string& out, const T& value) {
  detail::write(out, value);
}

// The JSON text of `value`.
template <class T>
std::string Marshal(const T& value) {
  std::string out;
  Append(out, value);
  return out;
}

// Appends `s` as a JSON string (quoted and escaped). Bytes that are not UTF-8 are
// written as U+FFFD.
void AppendString(std::string& out, std::string_view s);

}  // namespace json
