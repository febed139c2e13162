// `Regexp`: a compiled RE2 expression held by configuration records (copyable; shares the
// compiled program). Unpacked from the value's text; a compile failure is an error at the
// value's path. An empty Regexp has no pattern.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace re2 {
class RE2;
}

namespace qx::conftree {

class Regexp {
 public:
  Regexp() = default;
  // Compiles `pattern`; the error text is the compiler's.
  static Result<Regexp> Compile(std::string_view pattern);

  bool empty() const { return re_ == nullptr; }
  // The pattern text ("" when empty).
  const std::string& pattern() const;
  // The compiled expression, or nullptr when empty.
  const re2::RE2* get() const { return re_.get(); }
  // Whether the whole of `text` matches.
  bool FullMatch(std::string_view text) const;
  // Whether some part of `text` matches.
  bool PartialMatch(std::string_view text) const;

 private:
  std::shared_ptr<const re2::RE2> re_;
};

}  // namespace qx::conftree
