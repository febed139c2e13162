// The syntax tree of a regular expression in RE2 syntax, and what the matcher compiler does
// with it: parse, simplify, compare, write back as pattern text.
//
// The parser uses the Perl settings: \d \s \w are the ASCII Perl classes, "." does not match a
// line feed, "^" and "$" are the beginning and the end of the text (unless (?m) is given),
// negated classes match a line feed. It is meant for patterns that RE2 has already accepted:
// the compiler validates every pattern with RE2 first, so this parser only has to give the
// right tree for valid patterns. Constructs whose meaning it does not model itself (Unicode
// classes \p{..}, classes under case folding) are kept as opaque class nodes holding their
// source text, which the writer puts back unchanged; a construct it cannot represent at all
// (\C) makes Parse fail with kErrUnsupported, and the caller then uses RE2 on the pattern as
// written. A '{' is a counted repetition exactly where RE2 reads one (no leading zero, at most
// nine digits) and a literal elsewhere; a count over 1000 fails as it fails in RE2.
//
// Trees are immutable once built and shared through NodePtr; passes build new nodes and keep
// the identity of nodes they do not change (a written-out repetition is a concatenation whose
// parts are one and the same node).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::util::match::syntax {

enum class Op : uint8_t {
  kNoMatch,
  kEmptyMatch,
  kLiteral,
  kCharClass,
  kAnyCharNotNL,
  kAnyChar,
  kBeginLine,
  kEndLine,
  kBeginText,
  kEndText,
  kWordBoundary,
  kNoWordBoundary,
  kCapture,
  kStar,
  kPlus,
  kQuest,
  kRepeat,
  kConcat,
  kAlternate,
};

// Parse flags kept on each node (the flags in force where the node was written).
enum Flag : uint16_t {
  kFoldCase = 1 << 0,
  kClassNL = 1 << 2,
  kDotNL = 1 << 3,
  kOneLine = 1 << 4,
  kNonGreedy = 1 << 5,
  kPerlX = 1 << 6,
  kUnicodeGroups = 1 << 7,
  kWasDollar = 1 << 8,
};
inline constexpr uint16_t kPerlFlags = kClassNL | kOneLine | kPerlX | kUnicodeGroups;

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node {
  Op op = Op::kEmptyMatch;
  uint16_t flags = 0;
  int min = 0;       // kRepeat
  int max = 0;       // kRepeat; -1: no upper bound
  int cap = 0;       // kCapture: its index
  std::string name;  // kCapture: its name, if any
  std::vector<NodePtr> sub;
  // kLiteral: its characters. kCharClass: sorted, non-overlapping ranges as lo, hi pairs.
  std::u32string runes;
  // kCharClass only: non-empty when the class is kept as its source text (see above).
  std::string opaque;

  // A literal that does not fold case.
  bool IsRegularLiteral() const { return op == Op::kLiteral && (flags & kFoldCase) == 0; }
  // A concatenation of at least one part, all of them the identical node.
  bool IsRepetitionOfNode() const;
};

// The parser met a construct it does not represent; RE2 handles the pattern as written.
extern const Error kErrUnsupported;

Result<NodePtr> Parse(std::string_view pattern);

// Same kind, flags, bounds, characters and number of parts, parts pairwise equal.
bool StructEqual(const Node& a, const Node& b);

// Counted repetitions written out as concatenations of the same node, with nested optional
// parts for the counts above the minimum ("x{2,4}" is "xx(x(x)?)?"); "x{0}" is the empty
// match, "x{1}" is x, "x{0,}" is x*, "x{1,}" is x+, "x{n,}" is n-1 copies and x+. A star,
// plus or question mark over the same operator or over the empty match collapses.
NodePtr Simplify(const NodePtr& re);

// Pattern text with the same meaning under RE2's default options.
std::string ToString(const Node& re);

// The UTF-8 bytes of a literal's characters.
std::string LiteralText(const Node& re);

// Helpers to make nodes.
NodePtr MakeNode(Op op, uint16_t flags, std::vector<NodePtr> sub = {});
NodePtr MakeRepeat(uint16_t flags, int min, int max, NodePtr sub);

}  // namespace qx::util::match::syntax
