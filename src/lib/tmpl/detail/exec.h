// Running an escaped template instance, and the value helpers the evaluator shares.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/tmpl/detail/escape.h"
#include "lib/tmpl/tmpl.h"

namespace tmpl::detail {

// Runs `inst` with `data` and the run's `functions`, writing into `out` in chunks.
base::Error Run(const Instance& inst, Writer& out, const Value& data, const Functions& functions);

// The type of a value as error messages name it ("string", "int", "orm::Teacher").
std::string_view KindName(const Value& v);

}  // namespace tmpl::detail
