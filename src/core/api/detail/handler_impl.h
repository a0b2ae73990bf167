// Template parts of core/api/handler.h.
#pragma once

#include "lib/form/form.h"
#include "lib/json/json.h"

namespace api {

template <class T>
void decodeForm(http::Request& r, T& record) {
  decodeFormValues(r, [&](const http::Values& values) {
    form::Values pairs;
    for (const auto& [key, all] : values.Entries())
      for (const std::string& v : all) pairs.emplace_back(key, v);
    return form::Decode(record, pairs);
  });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b);

template <class T>
void decodeFormExcept(http::Request& r, T& record, std::string_view skipped) {
  decodeFormValues(r, [&](const http::Values& values) {
    form::Values pairs;
    for (const auto& [key, all] : values.Entries())
      if (!equalsIgnoringCase(key, skipped))
        for (const std::string& v : all) pairs.emplace_back(key, v);
    return form::Decode(record, pairs);
  });
}

template <class T>
void writeJSON(http::ResponseWriter& w, const T& value) {
  writeJSONText(w, json::Marshal(value));
}

}  // namespace api
