// The built-in template functions, but for `and` and `or`: those evaluate their
// operands lazily, so the evaluator runs them itself. A failure throws ExecFailure,
// which ends the run (Run turns it into the error).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lib/tmpl/detail/ast.h"
#include "lib/tmpl/tmpl.h"

namespace tmpl::detail {

struct ExecFailure {
  std::string message;
};
[[noreturn]] inline void Fail(std::string message) { throw ExecFailure{std::move(message)}; }

// Fails unless the function `fn` got `want` arguments (at least `want` when `atLeast`).
void NeedArgs(std::string_view fn, std::size_t got, std::size_t want, bool atLeast = false);

// The comparison class of a basic value.
enum class Cmp { Nil, Bool, Integer, Float, Text, Other };
Cmp CmpClass(const Value& v);

// Calls the built-in `f` with its evaluated arguments.
Value CallBuiltin(Func f, std::span<const Value> args);

}  // namespace tmpl::detail
