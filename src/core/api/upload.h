// The CSV uploads: one class, subject or teacher per data row of an uploaded file.
#pragma once

#include <string_view>

#include "core/api/handler.h"
#include "datasource/edt/edt.h"
#include "orm/import.h"

namespace api {

// Reads the file of the multipart form field `field`, maps its headers with `fields` and
// creates one `Kind` per row; returns the number of rows. Any failure aborts.
template <class Kind>
std::int64_t importUpload(http::Request& r, std::string_view field, const edt::FieldMap& fields) {
  // Files past 32 MiB go to a temporary file, removed when the request ends.
  (void)r.ParseMultipartForm(32 << 20);
  http::UploadedFile file = must(r.FormFile(field));
  std::string data = must(file.ReadAll());
  edt::EDT importer = must(edt::NewImporter(data, fields));
  must(orm::Import(Kind{}, importer));
  return static_cast<std::int64_t>(importer.Records().size());
}

}  // namespace api
