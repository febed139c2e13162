#include "framework/lib/conftree/regexp.h"

#include <re2/re2.h>

namespace qx::conftree {

Result<Regexp> Regexp::Compile(std::string_view pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (!re->ok()) return NewError(re->error());
  Regexp r;
  r.re_ = std::move(re);
  return r;
}

const std::string& Regexp::pattern() const {
  static const std::string kEmpty;
  return re_ ? re_->pattern() : kEmpty;
}

bool Regexp::FullMatch(std::string_view text) const {
  return re_ && RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

bool Regexp::PartialMatch(std::string_view text) const {
  return re_ && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

}  // namespace qx::conftree
