#include "framework/core/util/match/optimize.h"

#include <unordered_map>
#include <utility>

#include "platform/base/error.h"

namespace qx::util::match::detail {

using syntax::MakeNode;
using syntax::MakeRepeat;
using syntax::Node;
using syntax::NodePtr;
using syntax::Op;
using syntax::StructEqual;

namespace {

struct Step {
  NodePtr re;
  bool changed = false;
};

NodePtr MustParse(const char* pattern) {
  Result<NodePtr> r = syntax::Parse(pattern);
  if (!r) throw Panic("BUG: reference pattern does not parse", r.error());
  return *r;
}

NodePtr WithParts(const Node& top, std::vector<NodePtr> parts) {
  auto n = std::make_shared<Node>(top);
  n->sub = std::move(parts);
  return n;
}

// Every capture group, at any depth, replaced by its content. Shared nodes stay shared.
NodePtr UncaptureRec(const NodePtr& re, std::unordered_map<const Node*, NodePtr>& memo,
                     bool* changed) {
  auto it = memo.find(re.get());
  if (it != memo.end()) return it->second;
  NodePtr out = re;
  if (re->op == Op::kCapture) {
    *changed = true;
    out = UncaptureRec(re->sub[0], memo, changed);
  } else if (!re->sub.empty()) {
    std::vector<NodePtr> parts;
    parts.reserve(re->sub.size());
    bool any = false;
    for (const NodePtr& s : re->sub) {
      parts.push_back(UncaptureRec(s, memo, changed));
      any |= parts.back().get() != s.get();
    }
    if (any) out = WithParts(*re, std::move(parts));
  }
  memo.emplace(re.get(), out);
  return out;
}

Step Uncapture(const NodePtr& re) {
  std::unordered_map<const Node*, NodePtr> memo;
  bool changed = false;
  NodePtr out = UncaptureRec(re, memo, &changed);
  return {out, changed};
}

Step TrimLeft(const NodePtr& re) {
  const ReferenceTrees& refs = References();
  if (re->op != Op::kConcat || re->sub.empty()) return {re};
  const auto& p = re->sub;
  bool trim = StructEqual(*p[0], *refs.dot_star) ||
              (p.size() >= 2 && StructEqual(*p[0], *refs.begin_dot_star->sub[0]) &&
               StructEqual(*p[1], *refs.begin_dot_star->sub[1]));
  if (!trim) return {re};
  return {WithParts(*re, std::vector<NodePtr>(p.begin() + 1, p.end())), true};
}

Step TrimRight(const NodePtr& re) {
  const ReferenceTrees& refs = References();
  if (re->op != Op::kConcat || re->sub.empty()) return {re};
  const auto& p = re->sub;
  size_t n = p.size();
  bool trim = StructEqual(*p[n - 1], *refs.dot_star) ||
              (n >= 2 && StructEqual(*p[n - 2], *refs.dot_star_end->sub[0]) &&
               StructEqual(*p[n - 1], *refs.dot_star_end->sub[1]));
  if (!trim) return {re};
  return {WithParts(*re, std::vector<NodePtr>(p.begin(), p.end() - 1)), true};
}

Step Unconcat(const NodePtr& re) {
  if (re->op == Op::kConcat && re->sub.empty()) return {MakeNode(Op::kEmptyMatch, re->flags), true};
  if (re->op == Op::kConcat && re->sub.size() == 1) return {re->sub[0], true};
  if (re->op == Op::kRepeat && re->min == 1 && re->max == 1) return {re->sub[0], true};
  return {re};
}

// Adjacent equal parts become counted repetitions: x x -> x{2}, x{n} x -> x{n+1}, and a
// written-out run of x followed by x grows by one.
Step MergeRepetitions(const NodePtr& re) {
  if (re->op != Op::kConcat || re->IsRepetitionOfNode()) return {re};
  bool changed = false;
  std::vector<NodePtr> parts;
  parts.reserve(re->sub.size());
  for (const NodePtr& p : re->sub) {
    if (p->op == Op::kConcat) {
      Step s = MergeRepetitions(p);
      changed |= s.changed;
      parts.push_back(s.re);
    } else {
      parts.push_back(p);
    }
  }
  const size_t n = parts.size();
  std::vector<NodePtr> out;
  out.reserve(n);
  // The index of the right part of the last merge; -1 before any, so that a last part that
  // took part in no merge is always kept.
  ptrdiff_t last_merged = -1;
  size_t i = 0, j = 1;
  while (j < n) {
    const Node& pi = *parts[i];
    const Node& pj = *parts[j];
    NodePtr merged;
    if (pi.op == Op::kRepeat && pi.max >= 0 && StructEqual(*pi.sub[0], pj)) {
      merged = MakeRepeat(pi.flags, pi.min + 1, pi.max + 1, pi.sub[0]);
    } else if (pi.IsRepetitionOfNode() && StructEqual(*pi.sub[0], pj)) {
      std::vector<NodePtr> run = pi.sub;
      run.push_back(pi.sub[0]);
      merged = MakeNode(Op::kConcat, pi.flags, std::move(run));
    } else if (StructEqual(pi, pj)) {
      merged = MakeRepeat(pi.flags, 2, 2, parts[i]);
    }
    if (merged) {
      out.push_back(std::move(merged));
      last_merged = static_cast<ptrdiff_t>(j);
      changed = true;
      i = j + 1;
      j = j + 2;
    } else {
      out.push_back(parts[i]);
      i = j;
      j = j + 1;
    }
  }
  if (last_merged + 1 != static_cast<ptrdiff_t>(n)) out.push_back(parts[n - 1]);
  if (!changed) return {re};
  return {WithParts(*re, std::move(out)), true};
}

// A written-out run of written-out runs of x becomes one counted repetition of x.
Step FlattenRepetitions(const NodePtr& re) {
  if (re->op != Op::kConcat) return {re};
  if (re->IsRepetitionOfNode()) {
    const NodePtr& inner = re->sub[0];
    if (inner->IsRepetitionOfNode()) {
      int count = static_cast<int>(re->sub.size() * inner->sub.size());
      return {MakeRepeat(re->flags | inner->flags, count, count, inner->sub[0]), true};
    }
    Step s = FlattenRepetitions(inner);
    if (!s.changed) return {re};
    return {WithParts(*re, std::vector<NodePtr>(re->sub.size(), s.re)), true};
  }
  bool changed = false;
  std::vector<NodePtr> parts;
  parts.reserve(re->sub.size());
  for (const NodePtr& p : re->sub) {
    Step s = FlattenRepetitions(p);
    changed |= s.changed;
    parts.push_back(s.re);
  }
  if (!changed) return {re};
  return {WithParts(*re, std::move(parts)), true};
}

}  // namespace

const ReferenceTrees& References() {
  static const ReferenceTrees kRefs = [] {
    ReferenceTrees r;
    r.dot_star = MustParse(".*");
    r.begin_dot_star = MustParse("^.*");
    r.dot_star_end = MustParse(".*$");
    r.begin_end = MustParse("^$");
    r.begin_space_end = MustParse("^\\s*$");
    r.begin_dot_star_end = MustParse("^.*$");
    r.digit = MustParse("\\d");
    return r;
  }();
  return kRefs;
}

NodePtr Optimize(NodePtr re) {
  using Pass = Step (*)(const NodePtr&);
  static constexpr Pass kPasses[] = {Uncapture, TrimLeft,         TrimRight,
                                     Unconcat,  MergeRepetitions, FlattenRepetitions};
  // Every pass shrinks the tree or folds parts together, so rounds end quickly; the bound
  // only guards against a pass pair that would undo each other.
  for (int round = 0; round < 256; ++round) {
    re = syntax::Simplify(re);
    bool changed = false;
    for (Pass pass : kPasses) {
      Step s = pass(re);
      changed |= s.changed;
      re = std::move(s.re);
    }
    if (!changed) break;
  }
  return syntax::Simplify(re);
}

}  // namespace qx::util::match::detail
