// Why the database refused a row, in plain words of the page's language. The server's own
// text ("Data too long for column 'surname' at row 1") names columns and the row of one
// statement, neither of which an office knows; the caller puts the file's line in front.
//
//   language.Text("line {1}: {2}", {line, databaseReason(language, err)})
//   // "riga 4: il valore di «Cognome» supera i 255 caratteri che il database può contenere"
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/i18n/i18n.h"

namespace api {

// The refusal `err` of the database in `language`; a refusal without plain words of its
// own keeps the server's text, without the error number in front of it.
std::string databaseReason(const i18n::Language& language, const base::Error& err);

// The server's text of `err` without the "Error 1406 (22001): " in front of it.
std::string_view serverText(const base::Error& err);

}  // namespace api
