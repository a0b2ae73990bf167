// Decoding posted form values into a described record (see lib/base/describe.h).
// Keys are dotted paths matched member by member, ignoring letter case; every error is
// collected and the errors are joined into one.
//
//   form::Values values = {{"Name", "Maths"}, {"Teachers.0.Name", "Ada"}};
//   orm::Subject subject;
//   if (base::Error err = form::Decode(subject, values)) return err;
//
// Rules:
// - A member is named by its form alias (`FormAliases`) where it has one, else by its own
//   name. Members of embedded records (public bases) are reachable directly ("Name") and
//   through the embedded record's name ("Credential.Name"); nested records by a dotted
//   path ("Coordinator.Name"); lists of records by "List.<index>.Member", which lengthens
//   the list (an absent optional list becomes present). Indexes run from 0 to 999, one
//   form adds at most 10000 list elements in all, and a key has at most 32 parts; a key
//   beyond these limits is an invalid path.
// - Leaves are text, bool, integers of any width, floating point, base::Time (RFC 3339)
//   and optionals and lists of these. A single-valued member takes the key's last value;
//   an empty value leaves it unchanged. A list member takes every non-empty value; a
//   value that does not convert as a whole but holds commas is split at them. The
//   decoded list replaces the member's former contents.
// - Errors: "schema: invalid path %q", "schema: converter not found for %v",
//   "schema: error converting value for %q" (". Details: <reason>" where the reader gives
//   one) and "schema: error converting value for index %d of %q"; several are joined as
//   "<first> (and 1 other error)" / "<first> (and N other errors)". Keys are decoded in
//   the order they first appear.
// - Type spellings in "converter not found" are dotted, from the C++ type: a record
//   `orm::Teacher` is "orm.Teacher" (innermost namespace and type name), a list of them
//   "[]orm.Teacher"; an optional is spelled as what it holds.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/describe.h"
#include "lib/base/error.h"
#include "lib/form/detail/decode.h"

namespace form {

// Form values in the order they were posted; a key may repeat.
using Values = std::vector<std::pair<std::string, std::string>>;

// Decodes `values` into `record`; returns the joined decoding errors, or success.
template <base::Described T>
base::Error Decode(T& record, const Values& values) {
  return detail::DecodeGrouped(record, detail::GroupByKey(values));
}

// Same, for values held as key -> values (equal keys keep their order).
template <base::Described T, class Less>
base::Error Decode(T& record, const std::multimap<std::string, std::string, Less>& values) {
  return detail::DecodeGrouped(record, detail::GroupByKey(values));
}

}  // namespace form
