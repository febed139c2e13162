#include "framework/core/util/match/matcher.h"

#include <re2/re2.h>
#include <string.h>

#include <utility>
#include <vector>

#include "framework/core/errors/errors.h"
#include "framework/core/util/match/optimize.h"
#include "framework/core/util/match/syntax.h"
#include "platform/format/format.h"

namespace qx::util::match {

namespace {

using detail::StringMatcher;
using syntax::Node;
using syntax::NodePtr;
using syntax::Op;

bool Contains(std::string_view text, std::string_view lit) {
  if (lit.empty()) return true;
  // memmem must not be given a null text, and an empty view may hold one.
  if (text.size() < lit.size()) return false;
  return memmem(text.data(), text.size(), lit.data(), lit.size()) != nullptr;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ',';
    out += parts[i];
  }
  return out;
}

class SubstringMatcher final : public StringMatcher {
 public:
  explicit SubstringMatcher(std::string lit) : lit_(std::move(lit)) {}
  bool MatchString(std::string_view text) const override { return Contains(text, lit_); }
  std::string String() const override { return format::Sprintf("<substring '%v'>", lit_); }
  MatcherKind Kind() const override { return MatcherKind::kSubstring; }

 private:
  std::string lit_;
};

class EqualsMatcher final : public StringMatcher {
 public:
  explicit EqualsMatcher(std::string lit) : lit_(std::move(lit)) {}
  bool MatchString(std::string_view text) const override { return text == lit_; }
  std::string String() const override { return format::Sprintf("<string '%v'>", lit_); }
  MatcherKind Kind() const override { return MatcherKind::kEquals; }

 private:
  std::string lit_;
};

class AltSubstringMatcher final : public StringMatcher {
 public:
  explicit AltSubstringMatcher(std::vector<std::string> lits) : lits_(std::move(lits)) {}
  bool MatchString(std::string_view text) const override {
    for (const std::string& l : lits_) {
      if (Contains(text, l)) return true;
    }
    return false;
  }
  std::string String() const override {
    return format::Sprintf("<alt substring '%s'>", Join(lits_));
  }
  MatcherKind Kind() const override { return MatcherKind::kAltSubstring; }

 private:
  std::vector<std::string> lits_;
};

class OneOfMatcher final : public StringMatcher {
 public:
  explicit OneOfMatcher(std::vector<std::string> lits) : lits_(std::move(lits)) {}
  bool MatchString(std::string_view text) const override {
    for (const std::string& l : lits_) {
      if (text == l) return true;
    }
    return false;
  }
  std::string String() const override { return format::Sprintf("<one of '%s'>", Join(lits_)); }
  MatcherKind Kind() const override { return MatcherKind::kOneOf; }

 private:
  std::vector<std::string> lits_;
};

class PrefixMatcher final : public StringMatcher {
 public:
  explicit PrefixMatcher(std::string lit) : lit_(std::move(lit)) {}
  bool MatchString(std::string_view text) const override { return text.starts_with(lit_); }
  std::string String() const override { return format::Sprintf("<prefix string '%v'>", lit_); }
  MatcherKind Kind() const override { return MatcherKind::kPrefix; }

 private:
  std::string lit_;
};

class AltPrefixMatcher final : public StringMatcher {
 public:
  explicit AltPrefixMatcher(std::vector<std::string> lits) : lits_(std::move(lits)) {}
  bool MatchString(std::string_view text) const override {
    for (const std::string& l : lits_) {
      if (text.starts_with(l)) return true;
    }
    return false;
  }
  std::string String() const override {
    return format::Sprintf("<alt prefix string '%s'>", Join(lits_));
  }
  MatcherKind Kind() const override { return MatcherKind::kAltPrefix; }

 private:
  std::vector<std::string> lits_;
};

// A prefix of digit runs and separators, such as a date: one forward scan.
class PrefixNumDate final : public StringMatcher {
 public:
  PrefixNumDate(std::string prefix, std::vector<size_t> digits, std::vector<std::string> seps,
                std::string suffix)
      : prefix_(std::move(prefix)),
        digits_(std::move(digits)),
        seps_(std::move(seps)),
        suffix_(std::move(suffix)) {
    min_len_ = prefix_.size() + suffix_.size();
    for (size_t d : digits_) min_len_ += d;
    for (const std::string& s : seps_) min_len_ += s.size();
  }
  bool MatchString(std::string_view text) const override {
    if (text.size() < min_len_) return false;
    size_t pos = 0;
    if (!text.starts_with(prefix_)) return false;
    pos += prefix_.size();
    for (size_t k = 0; k < digits_.size(); ++k) {
      if (k > 0) {
        const std::string& sep = seps_[k - 1];
        if (text.substr(pos, sep.size()) != sep) return false;
        pos += sep.size();
      }
      if (text.size() - pos < digits_[k]) return false;
      for (size_t n = 0; n < digits_[k]; ++n, ++pos) {
        if (text[pos] < '0' || text[pos] > '9') return false;
      }
    }
    return text.substr(pos, suffix_.size()) == suffix_;
  }
  std::string String() const override { return "<prefix num date>"; }
  MatcherKind Kind() const override { return MatcherKind::kPrefixNumDate; }

 private:
  std::string prefix_;
  std::vector<size_t> digits_;
  std::vector<std::string> seps_;
  std::string suffix_;
  size_t min_len_ = 0;
};

class EmptyStringMatcher final : public StringMatcher {
 public:
  bool MatchString(std::string_view text) const override { return text.empty(); }
  std::string String() const override { return "<empty>"; }
  MatcherKind Kind() const override { return MatcherKind::kEmptyString; }
};

class EmptyWhiteStringMatcher final : public StringMatcher {
 public:
  bool MatchString(std::string_view text) const override {
    for (char c : text) {
      if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return false;
    }
    return true;
  }
  std::string String() const override { return "<empty whitespace>"; }
  MatcherKind Kind() const override { return MatcherKind::kEmptyWhiteString; }
};

class MatchAny final : public StringMatcher {
 public:
  bool MatchString(std::string_view) const override { return true; }
  std::string String() const override { return "<any>"; }
  MatcherKind Kind() const override { return MatcherKind::kAny; }
};

class RegexpMatcher final : public StringMatcher {
 public:
  explicit RegexpMatcher(std::unique_ptr<RE2> re) : re_(std::move(re)) {}
  bool MatchString(std::string_view text) const override {
    return re_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                      nullptr, 0);
  }
  std::string String() const override { return re_->pattern(); }
  MatcherKind Kind() const override { return MatcherKind::kRegexp; }

 private:
  std::unique_ptr<const RE2> re_;
};

RE2::Options Re2Options() {
  RE2::Options opts;
  opts.set_log_errors(false);
  return opts;
}

bool IsAltOfLiterals(const Node& n) {
  if (n.op != Op::kAlternate || n.sub.empty()) return false;
  for (const NodePtr& b : n.sub) {
    if (!b->IsRegularLiteral()) return false;
  }
  return true;
}

std::vector<std::string> AltLiterals(const Node& n) {
  std::vector<std::string> out;
  for (const NodePtr& b : n.sub) out.push_back(syntax::LiteralText(*b));
  return out;
}

bool IsDigitRun(const Node& n) {
  return n.IsRepetitionOfNode() && syntax::StructEqual(*n.sub[0], *detail::References().digit);
}

std::shared_ptr<const StringMatcher> NumDateShape(const Node& t) {
  if (t.op != Op::kConcat || t.sub.size() < 2 || t.sub[0]->op != Op::kBeginText) return nullptr;
  const auto& p = t.sub;
  size_t i = 1, n = p.size();
  std::string prefix, suffix;
  std::vector<size_t> digits;
  std::vector<std::string> seps;
  if (p[i]->IsRegularLiteral()) prefix = syntax::LiteralText(*p[i++]);
  if (i >= n || !IsDigitRun(*p[i])) return nullptr;
  digits.push_back(p[i++]->sub.size());
  while (i < n) {
    if (!p[i]->IsRegularLiteral()) return nullptr;
    if (i == n - 1) {
      suffix = syntax::LiteralText(*p[i++]);
      break;
    }
    if (!IsDigitRun(*p[i + 1])) return nullptr;
    seps.push_back(syntax::LiteralText(*p[i]));
    digits.push_back(p[i + 1]->sub.size());
    i += 2;
  }
  return std::make_shared<PrefixNumDate>(std::move(prefix), std::move(digits), std::move(seps),
                                         std::move(suffix));
}

// The first fitting shape, or nullptr for a full expression.
std::shared_ptr<const StringMatcher> ChooseShape(const Node& t) {
  const detail::ReferenceTrees& refs = detail::References();
  const bool concat = t.op == Op::kConcat;
  const bool folds = (t.flags & syntax::kFoldCase) != 0;
  auto part = [&](size_t k) -> const Node& { return *t.sub[k]; };
  if (t.IsRegularLiteral()) return std::make_shared<SubstringMatcher>(syntax::LiteralText(t));
  if (concat && t.sub.size() == 3 && !folds && part(0).op == Op::kBeginText &&
      part(1).IsRegularLiteral() && part(2).op == Op::kEndText) {
    return std::make_shared<EqualsMatcher>(syntax::LiteralText(part(1)));
  }
  if (IsAltOfLiterals(t)) return std::make_shared<AltSubstringMatcher>(AltLiterals(t));
  if (concat && t.sub.size() == 3 && part(0).op == Op::kBeginText && IsAltOfLiterals(part(1)) &&
      part(2).op == Op::kEndText) {
    return std::make_shared<OneOfMatcher>(AltLiterals(part(1)));
  }
  if (concat && t.sub.size() == 2 && !folds && part(0).op == Op::kBeginText &&
      part(1).IsRegularLiteral()) {
    return std::make_shared<PrefixMatcher>(syntax::LiteralText(part(1)));
  }
  if (concat && t.sub.size() == 2 && part(0).op == Op::kBeginText && IsAltOfLiterals(part(1))) {
    return std::make_shared<AltPrefixMatcher>(AltLiterals(part(1)));
  }
  if (auto m = NumDateShape(t)) return m;
  if (syntax::StructEqual(t, *refs.begin_end)) return std::make_shared<EmptyStringMatcher>();
  if (syntax::StructEqual(t, *refs.begin_space_end)) {
    return std::make_shared<EmptyWhiteStringMatcher>();
  }
  if (syntax::StructEqual(t, *refs.dot_star) || syntax::StructEqual(t, *refs.begin_dot_star) ||
      syntax::StructEqual(t, *refs.begin_dot_star_end) ||
      syntax::StructEqual(t, *refs.dot_star_end)) {
    return std::make_shared<MatchAny>();
  }
  return nullptr;
}

// How deep the tree gets once counted repetitions are written out; trees that would be
// very deep are matched by RE2 as written, which keeps the passes' recursion bounded.
int ExpandedDepth(const Node& n) {
  int d = 0;
  for (const NodePtr& s : n.sub) d = std::max(d, ExpandedDepth(*s));
  if (n.op == Op::kRepeat) {
    int extra = n.max < 0 ? 2 : std::max(1, 2 * (n.max - n.min));
    return d + extra + 1;
  }
  return d + 1;
}
constexpr int kMaxExpandedDepth = 256;

}  // namespace

std::string Matcher::String() const { return m_ ? m_->String() : std::string("<nil>"); }

bool Matcher::MatchAnyString(const value::Value& v) const {
  if (!v.is_list()) return false;
  for (const value::Value& e : v.Items()) {
    if ((e.is_string() || e.is_bytes()) && MatchString(e.AsString())) return true;
  }
  return false;
}

bool Matcher::MatchAllStrings(const value::Value& v) const {
  if (!v.is_list()) return true;
  for (const value::Value& e : v.Items()) {
    if ((e.is_string() || e.is_bytes()) && !MatchString(e.AsString())) return false;
  }
  return true;
}

Error Matcher::Unpack(std::string_view text) {
  Result<Matcher> m = Compile(text);
  if (!m) return m.error();
  *this = *m;
  return Error();
}

Result<Matcher> Compile(std::string_view pattern) {
  auto original =
      std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), Re2Options());
  if (!original->ok()) return errors::New(original->error());
  Result<NodePtr> parsed = syntax::Parse(pattern);
  if (!parsed || ExpandedDepth(**parsed) > kMaxExpandedDepth) {
    return Matcher(std::make_shared<RegexpMatcher>(std::move(original)));
  }
  NodePtr tree = detail::Optimize(*parsed);
  if (auto shape = ChooseShape(*tree)) return Matcher(std::move(shape));
  auto rewritten = std::make_unique<RE2>(syntax::ToString(*tree), Re2Options());
  if (!rewritten->ok()) rewritten = std::move(original);
  return Matcher(std::make_shared<RegexpMatcher>(std::move(rewritten)));
}

Matcher CompileString(std::string_view text) {
  if (text.empty()) return Matcher(std::make_shared<EmptyStringMatcher>());
  return Matcher(std::make_shared<SubstringMatcher>(std::string(text)));
}

}  // namespace qx::util::match
