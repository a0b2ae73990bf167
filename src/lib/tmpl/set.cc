/*
 * Keeps parsed templates by name and runs them. Parse and ParseFile both go through Add, which
 * turns text into trees under the mutex. Execute finds the escaped instance under that same mutex,
 * lets the lock go and then runs it, so a slow writer does not hold up other threads. The first
 * Execute closes the set to further parsing, even when its lookup fails, so every text has to be
 * added before any run.
 */
#include <fmt/format.h>

#include <fstream>
#include <ostream>
#include <sstream>

#include "lib/base/thread_safety.h"
#include "lib/tmpl/detail/ast.h"
#include "lib/tmpl/detail/escape.h"
#include "lib/tmpl/detail/exec.h"
#include "lib/tmpl/tmpl.h"

namespace tmpl {

// Thread-safe: parsing and the escaping of a template's first run hold mu; the instances
// escaping makes never change afterwards, so runs share them without locking.
struct Set::Impl {
  base::Mutex mu;
  detail::TreeMap trees GUARDED_BY(mu);
  std::vector<std::string> functions GUARDED_BY(mu);
  detail::Escaper escaper GUARDED_BY(mu);
  bool executed GUARDED_BY(mu) = false;

  base::Error Add(std::string name, std::string label, std::string text) {
    base::MutexLock lock(mu);
    if (executed) return base::Error("template: cannot Parse after Execute");
    // The parser sees the functions declared so far. A parse error returns before the trees are
    // touched, so the set stays as it was.
    auto parsed = detail::ParseTrees(std::move(name), std::move(label), std::move(text), functions);
    if (!parsed) return parsed.error();
    for (auto& t : *parsed) {
      auto it = trees.find(t->name);
      // An empty definition (a file holding only definitions, say) keeps the earlier one.
      if (it != trees.end() && t->empty && !it->second->empty) continue;
      // std::move is only a cast here, so t->name is still readable for the key before the
      // assignment takes the tree.
      trees[t->name] = std::move(t);
    }
    return {};
  }
};

Set::Set() : impl_(std::make_unique<Impl>()) {}
Set::~Set() = default;
Set::Set(Set&&) noexcept = default;
Set& Set::operator=(Set&&) noexcept = default;

base::Error Set::Parse(std::string_view name, std::string_view text) {
  return impl_->Add(std::string(name), std::string(name), std::string(text));
}

base::Error Set::ParseFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Error(fmt::format("open {}: cannot read the file", path));
  std::ostringstream text;
  text << in.rdbuf();
  // "views/page.html" is named "page.html"; without a slash, npos + 1 wraps to 0 and the whole
  // path is the name.
  return impl_->Add(path.substr(path.find_last_of('/') + 1), path, std::move(text).str());
}

void Set::Declare(std::vector<std::string> functions) {
  base::MutexLock lock(impl_->mu);
  // Replaces the earlier list rather than adding to it.
  impl_->functions = std::move(functions);
}

bool Set::Has(std::string_view name) const {
  base::MutexLock lock(impl_->mu);
  return impl_->trees.contains(name);
}

base::Error Set::Execute(Writer& out, std::string_view name, const Value& data,
                         const Functions& functions) const {
  const detail::Instance* inst;
  {
    base::MutexLock lock(impl_->mu);
    impl_->executed = true;
    auto r = impl_->escaper.Entry(impl_->trees, name);
    if (!r) return r.error();
    inst = *r;
  }
  return detail::Run(*inst, out, data, functions);
}

base::Error Set::Execute(std::ostream& out, std::string_view name, const Value& data,
                         const Functions& functions) const {
  struct StreamWriter : Writer {
    std::ostream& os;
    explicit StreamWriter(std::ostream& o) : os(o) {}
    void Write(std::string_view chunk) override {
      os.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  } w(out);
  // `w` is a Writer, so this picks the other overload and does not recurse.
  return Execute(w, name, data, functions);
}

}  // namespace tmpl
