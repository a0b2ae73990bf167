// A whole XML document read into a tree, each element knowing where it began, so that
// the readers of documents can say "line L, column C" about any element they reject.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace timetable::detail {

struct Element {
  std::string name;
  std::string text;  // the character data directly inside, trimmed of outer white space
  std::vector<Element> children;
  int line = 0, column = 0;        // of the start tag, both from 1
  std::size_t begin = 0, end = 0;  // byte range of the whole element in the document
};

// Parses `data` (UTF-8, attributes ignored). Fails with
// "line L, column C: <what is wrong>" at the first malformed byte.
base::Result<Element> ParseXml(std::string_view data);

}  // namespace timetable::detail
