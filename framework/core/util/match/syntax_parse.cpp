// A recursive-descent parser of RE2 syntax into syntax::Node trees (see syntax.h).
#include <algorithm>
#include <cstring>
#include <utility>

#include "framework/core/errors/errors.h"
#include "framework/core/util/match/syntax.h"
#include "platform/base/hex.h"
#include "platform/format/format.h"

namespace qx::util::match::syntax {

const Error kErrUnsupported = NewError("construct not represented by the syntax tree");

namespace {

constexpr char32_t kMaxRune = 0x10FFFF;
using MutNode = std::shared_ptr<Node>;
using Ranges = std::vector<std::pair<char32_t, char32_t>>;

bool IsAlnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsOctal(char c) { return c >= '0' && c <= '7'; }

void AddPerlClass(char name, Ranges* r) {
  switch (name) {
    case 'd':
      r->push_back({'0', '9'});
      break;
    case 's':
      r->push_back({'\t', '\n'});
      r->push_back({'\f', '\r'});
      r->push_back({' ', ' '});
      break;
    case 'w':
      r->push_back({'0', '9'});
      r->push_back({'A', 'Z'});
      r->push_back({'_', '_'});
      r->push_back({'a', 'z'});
      break;
  }
}

Ranges Normalize(Ranges r) {
  std::sort(r.begin(), r.end());
  Ranges out;
  for (const auto& [lo, hi] : r) {
    if (!out.empty() && lo <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, hi);
    } else {
      out.push_back({lo, hi});
    }
  }
  return out;
}

Ranges Negate(const Ranges& r) {
  Ranges out;
  char32_t next = 0;
  for (const auto& [lo, hi] : r) {
    if (lo > next) out.push_back({next, lo - 1});
    next = hi + 1;
  }
  if (next <= kMaxRune) out.push_back({next, kMaxRune});
  return out;
}

// ASCII POSIX classes by name.
bool AddPosixClass(std::string_view name, Ranges* r) {
  struct Entry {
    const char* name;
    std::initializer_list<std::pair<char32_t, char32_t>> ranges;
  };
  static const Entry kTable[] = {
      {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
      {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
      {"ascii", {{0, 0x7f}}},
      {"blank", {{'\t', '\t'}, {' ', ' '}}},
      {"cntrl", {{0, 0x1f}, {0x7f, 0x7f}}},
      {"digit", {{'0', '9'}}},
      {"graph", {{'!', '~'}}},
      {"lower", {{'a', 'z'}}},
      {"print", {{' ', '~'}}},
      {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
      {"space", {{'\t', '\r'}, {' ', ' '}}},
      {"upper", {{'A', 'Z'}}},
      {"word", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}, {'_', '_'}}},
      {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
  };
  bool negated = !name.empty() && name[0] == '^';
  if (negated) name.remove_prefix(1);
  for (const Entry& e : kTable) {
    if (name == e.name) {
      Ranges part(e.ranges.begin(), e.ranges.end());
      if (negated) part = Negate(Normalize(part));
      r->insert(r->end(), part.begin(), part.end());
      return true;
    }
  }
  return false;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<NodePtr> Run() {
    MutNode re = ParseAlternation();
    if (!err_ && pos_ < s_.size()) Fail("unexpected )");
    if (err_) return err_;
    return NodePtr(std::move(re));
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  bool Fail(std::string_view msg) {
    if (!err_) err_ = errors::Errorf("%s at offset %d", msg, static_cast<int64_t>(pos_));
    return false;
  }
  bool Unsupported() {
    if (!err_) err_ = kErrUnsupported;
    return false;
  }

  // Decodes one UTF-8 character at pos_.
  bool NextRune(char32_t* out) {
    if (AtEnd()) return Fail("unexpected end of pattern");
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || pos_ + n > s_.size()) return Fail("invalid UTF-8");
    char32_t r = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (int i = 1; i < n; ++i) {
      unsigned char cc = static_cast<unsigned char>(s_[pos_ + i]);
      if ((cc & 0xc0) != 0x80) return Fail("invalid UTF-8");
      r = (r << 6) | (cc & 0x3f);
    }
    pos_ += n;
    *out = r;
    return true;
  }

  MutNode NewNode(Op op) {
    auto n = std::make_shared<Node>();
    n->op = op;
    n->flags = flags_;
    return n;
  }
  MutNode Literal(char32_t r) {
    if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) {
      Unsupported();
      return nullptr;
    }
    MutNode n = NewNode(Op::kLiteral);
    n->runes.push_back(r);
    return n;
  }

  MutNode ParseAlternation() {
    std::vector<NodePtr> branches;
    branches.push_back(ParseConcat());
    while (!err_ && Peek() == '|' && !AtEnd()) {
      ++pos_;
      branches.push_back(ParseConcat());
    }
    if (err_) return nullptr;
    if (branches.size() == 1) return std::const_pointer_cast<Node>(branches[0]);
    auto n = std::make_shared<Node>();
    n->op = Op::kAlternate;
    n->sub = std::move(branches);
    return n;
  }

  MutNode ParseConcat() {
    std::vector<MutNode> items;
    while (!err_ && !AtEnd() && Peek() != '|' && Peek() != ')') {
      char c = Peek();
      if (c == '*' || c == '+' || c == '?') {
        if (items.empty()) {
          Fail("missing argument to repetition operator");
          break;
        }
        ++pos_;
        uint16_t f = flags_;
        if (Peek() == '?' && !AtEnd()) {
          f ^= kNonGreedy;
          ++pos_;
        }
        auto n = std::make_shared<Node>();
        n->op = c == '*' ? Op::kStar : c == '+' ? Op::kPlus : Op::kQuest;
        n->flags = f;
        n->sub.push_back(items.back());
        items.back() = n;
        continue;
      }
      if (c == '{') {
        int min = 0, max = 0;
        size_t save = pos_;
        if (ParseRepeatSpec(&min, &max)) {
          if (items.empty()) {
            Fail("missing argument to repetition operator");
            break;
          }
          if (min > kMaxRepeat || max > kMaxRepeat || (max != -1 && max < min)) {
            pos_ = save;
            Fail("bad repetition operator");
            break;
          }
          uint16_t f = flags_;
          if (Peek() == '?' && !AtEnd()) {
            f ^= kNonGreedy;
            ++pos_;
          }
          auto n = std::make_shared<Node>();
          n->op = Op::kRepeat;
          n->flags = f;
          n->min = min;
          n->max = max;
          n->sub.push_back(items.back());
          items.back() = n;
          continue;
        }
        pos_ = save;
      }
      bool produced = false;
      MutNode atom = ParseAtom(&produced, &items);
      if (err_) break;
      if (produced && atom) items.push_back(atom);
    }
    if (err_) return nullptr;
    // Adjacent literals with the same flags form one literal.
    std::vector<NodePtr> parts;
    for (MutNode& it : items) {
      if (it->op == Op::kLiteral && !parts.empty() && parts.back()->op == Op::kLiteral &&
          parts.back()->flags == it->flags) {
        auto merged = std::make_shared<Node>(*parts.back());
        merged->runes += it->runes;
        parts.back() = merged;
      } else {
        parts.push_back(it);
      }
    }
    if (parts.empty()) {
      auto n = std::make_shared<Node>();
      n->op = Op::kEmptyMatch;
      return n;
    }
    if (parts.size() == 1) return std::const_pointer_cast<Node>(parts[0]);
    auto n = std::make_shared<Node>();
    n->op = Op::kConcat;
    n->sub = std::move(parts);
    return n;
  }

  // At '{': a valid {n}, {n,} or {n,m}. Leaves pos_ after it on success. A '{' that does not
  // start one is a literal, so the numbers are read as RE2 reads them: no leading zero (a{01} is
  // the text "a{01}") and no more than nine digits (a{1000000000} is text too). A count over
  // kMaxRepeat is refused, as RE2 refuses it.
  bool ParseRepeatSpec(int* min, int* max) {
    ++pos_;
    auto number = [&](int* out) {
      if (AtEnd() || Peek() < '0' || Peek() > '9') return false;
      if (Peek() == '0' && Peek(1) >= '0' && Peek(1) <= '9') return false;
      int v = 0;
      while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
        if (v >= 100000000) return false;
        v = v * 10 + (Peek() - '0');
        ++pos_;
      }
      *out = v;
      return true;
    };
    if (!number(min)) return false;
    if (Peek() == ',' && !AtEnd()) {
      ++pos_;
      if (Peek() == '}') {
        *max = -1;
      } else if (!number(max)) {
        return false;
      }
    } else {
      *max = *min;
    }
    if (AtEnd() || Peek() != '}') return false;
    ++pos_;
    return true;
  }

  // One atom; *produced is false for a flag group such as (?i), which yields no node.
  MutNode ParseAtom(bool* produced, std::vector<MutNode>* items) {
    *produced = true;
    char c = Peek();
    switch (c) {
      case '(':
        return ParseGroup(produced);
      case '.':
        ++pos_;
        return NewNode((flags_ & kDotNL) ? Op::kAnyChar : Op::kAnyCharNotNL);
      case '^':
        ++pos_;
        return NewNode((flags_ & kOneLine) ? Op::kBeginText : Op::kBeginLine);
      case '$': {
        ++pos_;
        if (flags_ & kOneLine) {
          MutNode n = NewNode(Op::kEndText);
          n->flags |= kWasDollar;
          return n;
        }
        return NewNode(Op::kEndLine);
      }
      case '[':
        return ParseClass();
      case '\\':
        return ParseEscapeAtom(items, produced);
      default: {
        char32_t r = 0;
        if (!NextRune(&r)) return nullptr;
        return Literal(r);
      }
    }
  }

  MutNode ParseGroup(bool* produced) {
    // Deep nesting is left to RE2, which keeps this parser's recursion shallow.
    if (depth_ >= kMaxDepth) {
      Unsupported();
      return nullptr;
    }
    ++depth_;
    MutNode out = ParseGroupBody(produced);
    --depth_;
    return out;
  }

  MutNode ParseGroupBody(bool* produced) {
    ++pos_;  // '('
    uint16_t saved = flags_;
    std::string name;
    bool capture = true;
    if (Peek() == '?') {
      ++pos_;
      if (Peek() == 'P' && Peek(1) == '<') {
        pos_ += 2;
        if (!ParseGroupName(&name)) return nullptr;
      } else if (Peek() == '<') {
        ++pos_;
        if (!ParseGroupName(&name)) return nullptr;
      } else {
        // Flags: [imsU]* optionally followed by - and more, then ':' or ')'.
        uint16_t f = flags_;
        bool negative = false, saw = false;
        for (;;) {
          if (AtEnd()) {
            Fail("missing closing )");
            return nullptr;
          }
          char fc = s_[pos_++];
          switch (fc) {
            case 'i':
              f |= kFoldCase;
              saw = true;
              continue;
            case 'm':
              f &= static_cast<uint16_t>(~kOneLine);
              saw = true;
              continue;
            case 's':
              f |= kDotNL;
              saw = true;
              continue;
            case 'U':
              f |= kNonGreedy;
              saw = true;
              continue;
            case '-':
              if (negative) {
                Fail("invalid or unsupported Perl syntax");
                return nullptr;
              }
              negative = true;
              f = static_cast<uint16_t>(~f);
              saw = false;
              continue;
            case ':':
            case ')':
              if (negative) {
                if (!saw) {
                  Fail("invalid or unsupported Perl syntax");
                  return nullptr;
                }
                f = static_cast<uint16_t>(~f);
              }
              if (fc == ')') {
                flags_ = f;
                *produced = false;
                return nullptr;
              }
              capture = false;
              flags_ = f;
              break;
            default:
              Fail("invalid or unsupported Perl syntax");
              return nullptr;
          }
          break;
        }
      }
    }
    uint16_t open_flags = saved;
    int cap = 0;
    if (capture) cap = ++ncap_;
    MutNode inner = ParseAlternation();
    if (err_) return nullptr;
    if (AtEnd() || Peek() != ')') {
      Fail("missing closing )");
      return nullptr;
    }
    ++pos_;
    flags_ = saved;
    if (!capture) return inner;
    auto n = std::make_shared<Node>();
    n->op = Op::kCapture;
    n->flags = open_flags;
    n->cap = cap;
    n->name = std::move(name);
    n->sub.push_back(inner);
    return n;
  }

  bool ParseGroupName(std::string* name) {
    size_t end = s_.find('>', pos_);
    if (end == std::string_view::npos) return Fail("invalid named capture group");
    *name = std::string(s_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return true;
  }

  // After '\' outside a class.
  MutNode ParseEscapeAtom(std::vector<MutNode>* items, bool* produced) {
    size_t start = pos_;
    ++pos_;
    if (AtEnd()) {
      Fail("trailing \\");
      return nullptr;
    }
    char c = Peek();
    switch (c) {
      case 'A':
        ++pos_;
        return NewNode(Op::kBeginText);
      case 'z':
        ++pos_;
        return NewNode(Op::kEndText);
      case 'b':
        ++pos_;
        return NewNode(Op::kWordBoundary);
      case 'B':
        ++pos_;
        return NewNode(Op::kNoWordBoundary);
      case 'C':
        Unsupported();
        return nullptr;
      case 'Q': {
        ++pos_;
        size_t end = s_.find("\\E", pos_);
        size_t text_end = end == std::string_view::npos ? s_.size() : end;
        while (pos_ < text_end) {
          char32_t r = 0;
          if (!NextRune(&r)) return nullptr;
          MutNode lit = Literal(r);
          if (!lit) return nullptr;
          items->push_back(lit);
        }
        pos_ = end == std::string_view::npos ? s_.size() : end + 2;
        *produced = false;
        return nullptr;
      }
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W': {
        ++pos_;
        if (flags_ & kFoldCase) return Opaque(start);
        Ranges r;
        AddPerlClass(static_cast<char>(c | 0x20), &r);
        r = Normalize(r);
        if (c >= 'A' && c <= 'Z') r = Negate(r);
        return ClassNode(r);
      }
      case 'p':
      case 'P':
        if (!SkipUnicodeClass()) return nullptr;
        return Opaque(start);
      default: {
        pos_ = start;
        char32_t r = 0;
        if (!ParseEscapeRune(&r)) return nullptr;
        return Literal(r);
      }
    }
  }

  // At '\' followed by p or P: moves past \pX or \p{...}.
  bool SkipUnicodeClass() {
    ++pos_;  // p or P
    if (AtEnd()) return Fail("invalid character class range");
    if (Peek() == '{') {
      size_t end = s_.find('}', pos_);
      if (end == std::string_view::npos) return Fail("invalid character class range");
      pos_ = end + 1;
      return true;
    }
    char32_t r = 0;
    return NextRune(&r);
  }

  MutNode Opaque(size_t start) {
    MutNode n = NewNode(Op::kCharClass);
    n->opaque = std::string(s_.substr(start, pos_ - start));
    return n;
  }

  MutNode ClassNode(const Ranges& r) {
    if (r.size() == 1 && r[0].first == r[0].second) return Literal(r[0].first);
    MutNode n = NewNode(Op::kCharClass);
    for (const auto& [lo, hi] : r) {
      n->runes.push_back(lo);
      n->runes.push_back(hi);
    }
    return n;
  }

  // At '\': one escaped character (also inside classes).
  bool ParseEscapeRune(char32_t* out) {
    ++pos_;  // '\'
    if (AtEnd()) return Fail("trailing \\");
    char c = s_[pos_];
    if (c >= '1' && c <= '7') {
      if (!IsOctal(Peek(1)) || pos_ + 1 >= s_.size()) return Fail("invalid escape sequence");
    }
    if (c >= '0' && c <= '7') {
      char32_t v = 0;
      int n = 0;
      while (n < 3 && !AtEnd() && IsOctal(Peek())) {
        v = v * 8 + (Peek() - '0');
        ++pos_;
        ++n;
      }
      *out = v;
      return true;
    }
    ++pos_;
    switch (c) {
      case 'a':
        *out = 7;
        return true;
      case 'f':
        *out = 12;
        return true;
      case 't':
        *out = 9;
        return true;
      case 'n':
        *out = 10;
        return true;
      case 'r':
        *out = 13;
        return true;
      case 'v':
        *out = 11;
        return true;
      case 'x': {
        if (Peek() == '{' && !AtEnd()) {
          ++pos_;
          char32_t v = 0;
          int n = 0;
          while (!AtEnd() && HexDigit(Peek()) >= 0) {
            v = v * 16 + HexDigit(Peek());
            if (v > kMaxRune) return Fail("invalid escape sequence");
            ++pos_;
            ++n;
          }
          if (n == 0 || AtEnd() || Peek() != '}') return Fail("invalid escape sequence");
          ++pos_;
          *out = v;
          return true;
        }
        if (pos_ + 2 > s_.size() || HexDigit(s_[pos_]) < 0 || HexDigit(s_[pos_ + 1]) < 0) {
          return Fail("invalid escape sequence");
        }
        *out = HexDigit(s_[pos_]) * 16 + HexDigit(s_[pos_ + 1]);
        pos_ += 2;
        return true;
      }
      default:
        break;
    }
    unsigned char uc = static_cast<unsigned char>(c);
    if (uc < 0x80 && !IsAlnum(uc)) {
      *out = uc;
      return true;
    }
    --pos_;
    return Fail("invalid escape sequence");
  }

  // At '['.
  MutNode ParseClass() {
    size_t start = pos_;
    ++pos_;
    bool negate = false;
    if (Peek() == '^' && !AtEnd()) {
      negate = true;
      ++pos_;
    }
    bool opaque = (flags_ & kFoldCase) != 0;
    Ranges r;
    bool first = true;
    while (!AtEnd() && (Peek() != ']' || first)) {
      first = false;
      if (Peek() == '[' && Peek(1) == ':') {
        size_t end = s_.find(":]", pos_ + 2);
        if (end != std::string_view::npos) {
          std::string_view name = s_.substr(pos_ + 2, end - pos_ - 2);
          if (!AddPosixClass(name, &r)) {
            Fail("invalid character class range");
            return nullptr;
          }
          pos_ = end + 2;
          continue;
        }
      }
      if (Peek() == '\\' && (Peek(1) == 'p' || Peek(1) == 'P')) {
        ++pos_;
        if (!SkipUnicodeClass()) return nullptr;
        opaque = true;
        continue;
      }
      if (Peek() == '\\') {
        char pc = Peek(1);
        if (pc == 'd' || pc == 'D' || pc == 's' || pc == 'S' || pc == 'w' || pc == 'W') {
          pos_ += 2;
          Ranges part;
          AddPerlClass(static_cast<char>(pc | 0x20), &part);
          if (pc >= 'A' && pc <= 'Z') part = Negate(Normalize(part));
          r.insert(r.end(), part.begin(), part.end());
          continue;
        }
      }
      char32_t lo, hi;
      if (!ClassChar(&lo)) return nullptr;
      hi = lo;
      if (Peek() == '-' && pos_ + 1 < s_.size() && s_[pos_ + 1] != ']') {
        ++pos_;
        if (!ClassChar(&hi)) return nullptr;
        if (hi < lo) {
          Fail("invalid character class range");
          return nullptr;
        }
      }
      r.push_back({lo, hi});
    }
    if (AtEnd()) {
      Fail("missing closing ]");
      return nullptr;
    }
    ++pos_;  // ']'
    if (opaque) return Opaque(start);
    r = Normalize(r);
    if (negate) r = Negate(r);
    return ClassNode(r);
  }

  bool ClassChar(char32_t* out) {
    if (Peek() == '\\') return ParseEscapeRune(out);
    return NextRune(out);
  }

  std::string_view s_;
  size_t pos_ = 0;
  uint16_t flags_ = kPerlFlags;
  int ncap_ = 0;
  int depth_ = 0;
  static constexpr int kMaxDepth = 64;
  // RE2's default limit on a repetition count.
  static constexpr int kMaxRepeat = 1000;
  Error err_;
};

}  // namespace

bool Node::IsRepetitionOfNode() const {
  if (op != Op::kConcat || sub.empty()) return false;
  for (const NodePtr& p : sub) {
    if (p.get() != sub[0].get()) return false;
  }
  return true;
}

Result<NodePtr> Parse(std::string_view pattern) { return Parser(pattern).Run(); }

bool StructEqual(const Node& a, const Node& b) {
  if (&a == &b) return true;
  if (a.op != b.op || a.flags != b.flags || a.min != b.min || a.max != b.max ||
      a.sub.size() != b.sub.size() || a.runes != b.runes || a.opaque != b.opaque) {
    return false;
  }
  for (size_t i = 0; i < a.sub.size(); ++i) {
    if (!StructEqual(*a.sub[i], *b.sub[i])) return false;
  }
  return true;
}

NodePtr MakeNode(Op op, uint16_t flags, std::vector<NodePtr> sub) {
  auto n = std::make_shared<Node>();
  n->op = op;
  n->flags = flags;
  n->sub = std::move(sub);
  return n;
}

NodePtr MakeRepeat(uint16_t flags, int min, int max, NodePtr sub) {
  auto n = std::make_shared<Node>();
  n->op = Op::kRepeat;
  n->flags = flags;
  n->min = min;
  n->max = max;
  n->sub.push_back(std::move(sub));
  return n;
}

}  // namespace qx::util::match::syntax
