#include "framework/core/radix/pattern_trie.h"

#include <span>
#include <unordered_map>
#include <utility>

namespace qx::radix {

namespace {

// A pattern is first cut into tokens: a byte (0..255) or the wildcard. Working on tokens keeps
// escapes out of the walk, so a trailing "\" can never make it read past the pattern's end.
constexpr int kWild = -1;

std::vector<int> Tokenize(std::string_view pattern) {
  std::vector<int> toks;
  toks.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (i + 1 == pattern.size()) break;  // escapes nothing: dropped
      toks.push_back(static_cast<unsigned char>(pattern[++i]));
    } else if (c == '*') {
      toks.push_back(kWild);
    } else {
      toks.push_back(static_cast<unsigned char>(c));
    }
  }
  return toks;
}

enum class NodeType { kLiteral = 0, kWildcard = 1 };

}  // namespace

struct PatternTrie::Node {
  std::vector<std::unique_ptr<Node>> child;  // literal children
  std::string childidx;                      // first byte of each literal child, same order
  std::unique_ptr<Node> wcard;               // the wildcard child
  std::string s;                             // literal text, or "*"
  std::any v;
  NodeType typ = NodeType::kLiteral;
  bool end = false;

  Node* Child(char b) const {
    size_t i = childidx.find(b);
    return i == std::string::npos ? nullptr : child[i].get();
  }
  void AddChild(std::unique_ptr<Node> n) {
    childidx.push_back(n->s[0]);
    child.push_back(std::move(n));
  }
};

namespace {

using Node = PatternTrie::Node;
using Tokens = std::span<const int>;

// The chain of nodes for the rest of a pattern (never empty); the last node gets the value.
std::unique_ptr<Node> Chain(Tokens rest, std::any value) {
  std::unique_ptr<Node> head;
  Node* last = nullptr;
  size_t i = 0;
  while (i < rest.size()) {
    auto n = std::make_unique<Node>();
    if (rest[i] == kWild) {
      n->typ = NodeType::kWildcard;
      n->s.assign(1, '*');
      ++i;
    } else {
      while (i < rest.size() && rest[i] != kWild) n->s.push_back(static_cast<char>(rest[i++]));
    }
    Node* raw = n.get();
    if (last == nullptr) {
      head = std::move(n);
    } else if (raw->typ == NodeType::kWildcard) {
      last->wcard = std::move(n);
    } else {
      last->AddChild(std::move(n));
    }
    last = raw;
  }
  last->v = std::move(value);
  last->end = true;
  return head;
}

// Splits a literal node after its first `at` bytes; the rest moves into a new only child.
void SplitLiteral(Node* n, size_t at) {
  std::string head = n->s.substr(0, at);
  auto tail = std::make_unique<Node>(std::move(*n));
  tail->s.erase(0, at);
  *n = Node{};
  n->s = std::move(head);
  n->AddChild(std::move(tail));
}

// Turns a wildcard node into an empty literal node whose wildcard child is the former node.
void SplitWildcard(Node* n) {
  auto former = std::make_unique<Node>(std::move(*n));
  *n = Node{};
  n->wcard = std::move(former);
}

// One lookup. The walk tries its choices in a fixed order (a literal child before the wildcard
// child, a shorter run under a star before a longer one) and stops at the first node that ends
// a match; that order decides which pattern's value a text gets when several match.
// A star node entered at a position tries every run end from there to the end of the text, so
// when it fails from `pos` it fails from every later position too (those try a subset of the
// same ends, and what follows an end does not depend on how the walk got there). The walk
// keeps, for each star node, the lowest position it failed from: an entry at or past it fails
// at once, and an entry before it tries only the run ends below it. Each (star node, run end)
// is thus tried at most once, and a lookup costs about nodes x length steps (plus the literal
// comparisons from each of those ends), where plain backtracking is exponential in the number
// of stars. The memory is taken only when the walk meets a star node.
class Walk {
 public:
  explicit Walk(std::string_view text) : text_(text) {}

  // The node that ends a match of the rest of the text from `pos`, starting at `n`.
  const Node* At(const Node* n, size_t pos) {
    if (n == nullptr) return nullptr;
    if (n->typ == NodeType::kWildcard) return AtWild(n, pos);
    std::string_view rest = text_.substr(pos);
    if (!rest.starts_with(n->s)) return nullptr;
    pos += n->s.size();
    if (pos == text_.size()) {
      if (n->end) return n;
      return n->wcard ? At(n->wcard.get(), pos) : nullptr;
    }
    if (const Node* c = n->Child(text_[pos])) {
      if (const Node* f = At(c, pos)) return f;
    }
    return n->wcard ? At(n->wcard.get(), pos) : nullptr;
  }

 private:
  // A star node: it takes the runs from `pos` on, shortest first.
  const Node* AtWild(const Node* n, size_t pos) {
    // The lowest position the node failed from; past the text's end while it has not failed.
    // (A reference into the map stays valid while the walk below adds other nodes.)
    size_t& failed_from = failed_from_.try_emplace(n, text_.size() + 1).first->second;
    const size_t tried_from = failed_from;
    if (pos >= tried_from) return nullptr;
    for (size_t i = pos; i < tried_from; ++i) {
      if (const Node* f = AfterStar(n, i)) return f;
    }
    failed_from = pos;
    return nullptr;
  }

  // What follows a star node's run that ends at `pos`.
  const Node* AfterStar(const Node* n, size_t pos) {
    if (pos == text_.size()) {
      if (n->end) return n;
    } else if (const Node* c = n->Child(text_[pos])) {
      if (const Node* f = At(c, pos)) return f;
    }
    return n->wcard ? At(n->wcard.get(), pos) : nullptr;
  }

  std::string_view text_;
  std::unordered_map<const Node*, size_t> failed_from_;
};

}  // namespace

PatternTrie::PatternTrie() = default;
PatternTrie::~PatternTrie() = default;
PatternTrie::PatternTrie(PatternTrie&&) noexcept = default;
PatternTrie& PatternTrie::operator=(PatternTrie&&) noexcept = default;

PatternTrie::Previous PatternTrie::Add(std::string_view pattern, std::any value) {
  std::vector<int> toks = Tokenize(pattern);
  if (toks.empty()) return {};
  if (!root_) {
    root_ = Chain(toks, std::move(value));
    return {};
  }
  Node* n = root_.get();
  Tokens rest = toks;
  for (;;) {
    if (n->typ == NodeType::kLiteral) {
      size_t j = 0;
      while (j < n->s.size() && j < rest.size() && rest[j] != kWild &&
             rest[j] == static_cast<unsigned char>(n->s[j])) {
        ++j;
      }
      if (j < n->s.size()) SplitLiteral(n, j);
      rest = rest.subspan(j);
    } else if (!rest.empty() && rest[0] == kWild) {
      rest = rest.subspan(1);
    } else {
      SplitWildcard(n);
    }
    if (rest.empty()) {
      Previous prev{std::move(n->v), n->end};
      n->v = std::move(value);
      n->end = true;
      return prev;
    }
    if (rest[0] == kWild) {
      if (n->wcard) {
        n = n->wcard.get();
        continue;
      }
      n->wcard = Chain(rest, std::move(value));
      return {};
    }
    if (Node* c = n->Child(static_cast<char>(rest[0]))) {
      n = c;
      continue;
    }
    n->AddChild(Chain(rest, std::move(value)));
    return {};
  }
}

const std::any* PatternTrie::Lookup(std::string_view text) const {
  const Node* n = Walk(text).At(root_.get(), 0);
  return n ? &n->v : nullptr;
}

Pattern Compile(const std::vector<std::string>& patterns) {
  Pattern p;
  for (const std::string& s : patterns) p.trie_.Add(s, std::any());
  return p;
}

}  // namespace qx::radix
