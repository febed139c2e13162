// Simplification of syntax trees and writing them back as pattern text.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "framework/core/util/match/syntax.h"

namespace qx::util::match::syntax {

namespace {

using Memo = std::unordered_map<const Node*, NodePtr>;

NodePtr Simplify1(Op op, uint16_t flags, const NodePtr& sub, const NodePtr& re) {
  // Repeating the empty match still matches once; the operators are idempotent.
  if (sub->op == Op::kEmptyMatch) return sub;
  if (op == sub->op && (flags & kNonGreedy) == (sub->flags & kNonGreedy)) return sub;
  if (re && re->op == op && (re->flags & kNonGreedy) == (flags & kNonGreedy) &&
      re->sub[0].get() == sub.get()) {
    return re;
  }
  return MakeNode(op, flags, {sub});
}

NodePtr SimplifyRec(const NodePtr& re, Memo& memo);

NodePtr SimplifyOne(const NodePtr& re, Memo& memo) {
  switch (re->op) {
    case Op::kCapture:
    case Op::kConcat:
    case Op::kAlternate: {
      std::vector<NodePtr> subs;
      bool changed = false;
      subs.reserve(re->sub.size());
      for (const NodePtr& s : re->sub) {
        subs.push_back(SimplifyRec(s, memo));
        changed |= subs.back().get() != s.get();
      }
      if (!changed) return re;
      auto n = std::make_shared<Node>(*re);
      n->sub = std::move(subs);
      return n;
    }
    case Op::kStar:
    case Op::kPlus:
    case Op::kQuest:
      return Simplify1(re->op, re->flags, SimplifyRec(re->sub[0], memo), re);
    case Op::kRepeat: {
      if (re->min == 0 && re->max == 0) return MakeNode(Op::kEmptyMatch, 0);
      NodePtr sub = SimplifyRec(re->sub[0], memo);
      if (re->max == -1) {
        if (re->min == 0) return Simplify1(Op::kStar, re->flags, sub, nullptr);
        if (re->min == 1) return Simplify1(Op::kPlus, re->flags, sub, nullptr);
        std::vector<NodePtr> parts(static_cast<size_t>(re->min - 1), sub);
        parts.push_back(Simplify1(Op::kPlus, re->flags, sub, nullptr));
        return MakeNode(Op::kConcat, 0, std::move(parts));
      }
      if (re->min == 1 && re->max == 1) return sub;
      std::vector<NodePtr> prefix(static_cast<size_t>(std::max(re->min, 0)), sub);
      if (re->max > re->min) {
        NodePtr suffix = Simplify1(Op::kQuest, re->flags, sub, nullptr);
        for (int i = re->min + 1; i < re->max; ++i) {
          suffix =
              Simplify1(Op::kQuest, re->flags, MakeNode(Op::kConcat, 0, {sub, suffix}), nullptr);
        }
        if (prefix.empty()) return suffix;
        prefix.push_back(suffix);
      }
      if (!prefix.empty()) return MakeNode(Op::kConcat, 0, std::move(prefix));
      return MakeNode(Op::kNoMatch, 0);
    }
    default:
      return re;
  }
}

NodePtr SimplifyRec(const NodePtr& re, Memo& memo) {
  auto it = memo.find(re.get());
  if (it != memo.end()) return it->second;
  NodePtr out = SimplifyOne(re, memo);
  memo.emplace(re.get(), out);
  return out;
}

void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

void AppendHexEscape(std::string& out, char32_t r) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x{";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    int d = static_cast<int>((r >> shift) & 0xF);
    if (d != 0 || started || shift == 0) {
      out += kHex[d];
      started = true;
    }
  }
  out += '}';
}

void AppendLiteralRune(std::string& out, char32_t r) {
  static const char kMeta[] = "\\.+*?()|[]{}^$";
  if (r < 0x80 && r != 0 && std::strchr(kMeta, static_cast<char>(r)) != nullptr) {
    out += '\\';
    out += static_cast<char>(r);
  } else if (r < 0x20 || r == 0x7F) {
    AppendHexEscape(out, r);
  } else {
    AppendUtf8(out, r);
  }
}

void AppendClassRune(std::string& out, char32_t r) {
  if ((r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z')) {
    out += static_cast<char>(r);
  } else {
    AppendHexEscape(out, r);
  }
}

constexpr char kNoMatchText[] = "[^\\x00-\\x{10FFFF}]";

void Write(std::string& out, const Node& re);

// Writes re so that a following repetition operator applies to all of it.
void WriteAtom(std::string& out, const Node& re) {
  bool atom = (re.op == Op::kLiteral && re.runes.size() == 1 && !(re.flags & kFoldCase)) ||
              re.op == Op::kCharClass || re.op == Op::kAnyChar || re.op == Op::kAnyCharNotNL ||
              re.op == Op::kCapture || re.op == Op::kNoMatch || re.op == Op::kEmptyMatch;
  if (atom) {
    Write(out, re);
  } else {
    out += "(?:";
    Write(out, re);
    out += ')';
  }
}

void Write(std::string& out, const Node& re) {
  switch (re.op) {
    case Op::kNoMatch:
      out += kNoMatchText;
      return;
    case Op::kEmptyMatch:
      out += "(?:)";
      return;
    case Op::kLiteral:
      if (re.flags & kFoldCase) out += "(?i:";
      for (char32_t r : re.runes) AppendLiteralRune(out, r);
      if (re.flags & kFoldCase) out += ')';
      return;
    case Op::kCharClass:
      if (!re.opaque.empty()) {
        out += (re.flags & kFoldCase) ? "(?i:" : "(?:";
        out += re.opaque;
        out += ')';
        return;
      }
      if (re.runes.empty()) {
        out += kNoMatchText;
        return;
      }
      out += '[';
      for (size_t i = 0; i + 1 < re.runes.size(); i += 2) {
        AppendClassRune(out, re.runes[i]);
        if (re.runes[i + 1] != re.runes[i]) {
          out += '-';
          AppendClassRune(out, re.runes[i + 1]);
        }
      }
      out += ']';
      return;
    case Op::kAnyCharNotNL:
      out += "(?-s:.)";
      return;
    case Op::kAnyChar:
      out += "(?s:.)";
      return;
    case Op::kBeginLine:
      out += "(?m:^)";
      return;
    case Op::kEndLine:
      out += "(?m:$)";
      return;
    case Op::kBeginText:
      out += "\\A";
      return;
    case Op::kEndText:
      out += "\\z";
      return;
    case Op::kWordBoundary:
      out += "\\b";
      return;
    case Op::kNoWordBoundary:
      out += "\\B";
      return;
    case Op::kCapture:
      if (re.name.empty()) {
        out += '(';
      } else {
        out += "(?P<";
        out += re.name;
        out += '>';
      }
      Write(out, *re.sub[0]);
      out += ')';
      return;
    case Op::kStar:
    case Op::kPlus:
    case Op::kQuest:
    case Op::kRepeat:
      WriteAtom(out, *re.sub[0]);
      if (re.op == Op::kStar) {
        out += '*';
      } else if (re.op == Op::kPlus) {
        out += '+';
      } else if (re.op == Op::kQuest) {
        out += '?';
      } else {
        out += '{';
        out += std::to_string(re.min);
        if (re.max != re.min) {
          out += ',';
          if (re.max >= 0) out += std::to_string(re.max);
        }
        out += '}';
      }
      if (re.flags & kNonGreedy) out += '?';
      return;
    case Op::kConcat:
      if (re.sub.empty()) {
        out += "(?:)";
        return;
      }
      if (re.sub.size() >= 2 && re.IsRepetitionOfNode()) {
        // Written compactly; RE2 takes counts up to 1000.
        size_t left = re.sub.size();
        while (left > 0) {
          size_t n = std::min<size_t>(left, 1000);
          WriteAtom(out, *re.sub[0]);
          out += '{';
          out += std::to_string(n);
          out += '}';
          left -= n;
        }
        return;
      }
      for (const NodePtr& p : re.sub) {
        if (p->op == Op::kAlternate) {
          out += "(?:";
          Write(out, *p);
          out += ')';
        } else {
          Write(out, *p);
        }
      }
      return;
    case Op::kAlternate:
      if (re.sub.empty()) {
        out += kNoMatchText;
        return;
      }
      for (size_t i = 0; i < re.sub.size(); ++i) {
        if (i > 0) out += '|';
        Write(out, *re.sub[i]);
      }
      return;
  }
}

}  // namespace

NodePtr Simplify(const NodePtr& re) {
  Memo memo;
  return SimplifyRec(re, memo);
}

std::string ToString(const Node& re) {
  std::string out;
  Write(out, re);
  return out;
}

std::string LiteralText(const Node& re) {
  std::string out;
  for (char32_t r : re.runes) AppendUtf8(out, r);
  return out;
}

}  // namespace qx::util::match::syntax
