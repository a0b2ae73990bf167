// The CSV uploads: one class, subject or teacher per data row of an uploaded file.
#pragma once

#include <string_view>

#include "core/api/handler.h"
#include "datasource/edt/edt.h"
#include "orm/import.h"

namespace api {

// Reads the file of the multipart form field `field`, maps its headers with `fields`,
// creates one `Kind` per row and redirects with 303 to `target`. Any failure aborts.
template <class Kind>
void importUpload(http::ResponseWriter& w, http::Request& r, std::string_view field,
                  const edt::FieldMap& fields, std::string_view target) {
  // Files past 32 MiB go to a temporary file, removed when the request ends.
  (void)r.ParseMultipartForm(32 << 20);
  http::UploadedFile file = must(r.FormFile(field));
  std::string data = must(file.ReadAll());
  edt::EDT importer = must(edt::NewImporter(data, fields));
  must(orm::Import(Kind{}, importer));
  http::Redirect(w, r, target, 303);
}

}  // namespace api
