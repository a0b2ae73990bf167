/*
 * Feeds a whole document to expat in one call and builds a tree of elements from its callbacks.
 * onStart adds a node under the innermost open one, onText grows that node's text, and onEnd trims
 * the text and closes the node; the Builder passed as user data carries the open path between
 * them. ParseXml then returns the root, or an error with the place where expat stopped.
 */
#include "timetable/detail/xml.h"

#include <expat.h>
#include <fmt/core.h>

#include <climits>
#include <memory>

namespace timetable::detail {
namespace {

// The pointers in `open` stay good although children live in vectors: a vector grows only when its
// owner is the innermost open element, and by then none of its earlier children is open.
struct Builder {
  XML_Parser parser;
  Element root;
  std::vector<Element*> open;  // the path from the root to the element being read
  bool seenRoot = false;
  bool doctype = false;
};

void onStart(void* data, const XML_Char* name, const XML_Char**) {
  auto* b = static_cast<Builder*>(data);
  Element* e;
  if (b->open.empty()) {
    e = &b->root;
    b->seenRoot = true;
  } else {
    e = &b->open.back()->children.emplace_back();
  }
  e->name = name;
  e->line = static_cast<int>(XML_GetCurrentLineNumber(b->parser));
  // Expat counts columns from 0 and lines from 1, so only the column is shifted.
  e->column = static_cast<int>(XML_GetCurrentColumnNumber(b->parser)) + 1;
  e->begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(b->parser));
  b->open.push_back(e);
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view space = " \t\r\n";
  std::size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

void onEnd(void* data, const XML_Char*) {
  auto* b = static_cast<Builder*>(data);
  Element* e = b->open.back();
  e->end = static_cast<std::size_t>(XML_GetCurrentByteIndex(b->parser) +
                                    XML_GetCurrentByteCount(b->parser));
  e->text = std::string(trimmed(e->text));
  b->open.pop_back();
}

// School files have no document type: refusing one keeps entity definitions (and their
// expansion) out of the reader, so every element reads the same on its own as in place.
void onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* b = static_cast<Builder*>(data);
  b->doctype = true;
  // Stopping makes XML_Parse return an error, and ParseXml tests `doctype` first to word it.
  XML_StopParser(b->parser, XML_FALSE);
}

// Expat may hand over one run of text in several pieces, so each is appended.
void onText(void* data, const XML_Char* s, int len) {
  auto* b = static_cast<Builder*>(data);
  if (!b->open.empty()) b->open.back()->text.append(s, static_cast<std::size_t>(len));
}

}  // namespace

base::Result<Element> ParseXml(std::string_view data) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                      &XML_ParserFree);
  Builder b{parser.get()};
  XML_SetUserData(parser.get(), &b);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
  // XML_Parse takes its length as an int, so a longer text must be turned away before the cast
  // below.
  if (data.size() > INT_MAX) return base::Error("the document is larger than 2 GiB");
  if (XML_Parse(parser.get(), data.data(), static_cast<int>(data.size()), XML_TRUE) ==
      XML_STATUS_ERROR) {
    XML_Error code = XML_GetErrorCode(parser.get());
    std::string what = XML_ErrorString(code);
    // Name the end tag the reader was waiting for: more use than "mismatched tag".
    if (b.doctype) {
      what = "expected no document type declaration";
    } else if (code == XML_ERROR_TAG_MISMATCH && !b.open.empty()) {
      what = fmt::format("expected </{}>", b.open.back()->name);
    } else if (code == XML_ERROR_NO_ELEMENTS && !b.open.empty()) {
      what = fmt::format("the text ends inside <{}>", b.open.back()->name);
    }
    return base::Error(fmt::format("line {}, column {}: {}", XML_GetCurrentLineNumber(parser.get()),
                                   XML_GetCurrentColumnNumber(parser.get()) + 1, what));
  }
  return std::move(b.root);
}

}  // namespace timetable::detail
