#include "framework/lib/conftree/parse/parse.h"

#include <string>

#include "framework/lib/conftree/parse/limits.h"
#include "framework/lib/conftree/parse/numtext.h"
#include "platform/base/hex.h"
#include "platform/format/utf8.h"

namespace qx::conftree::parse {
namespace {

// Length of the white-space character at the start of `s` (Unicode white space in UTF-8),
// or 0.
size_t SpaceLen(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && s.size() >= 2) {
    unsigned char d = static_cast<unsigned char>(s[1]);
    if (d == 0x85 || d == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    unsigned char d = static_cast<unsigned char>(s[1]);
    unsigned char e = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;  // U+1680
    if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) {
      return 3;  // U+2000-200A, 2028/9, 202F
    }
    if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;  // U+3000
  }
  return 0;
}

std::string_view TrimSpaceText(std::string_view s) {
  while (size_t n = SpaceLen(s)) s.remove_prefix(n);
  // Trailing: scan forward, remembering the end of the last non-space character.
  size_t end = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t n = SpaceLen(s.substr(i));
    if (n) {
      i += n;
    } else {
      ++i;
      end = i;
    }
  }
  return s.substr(0, end);
}

// Unescapes the body of a double-quoted literal (quotes removed).
Result<std::string> Unescape(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '"' || c == '\n') return NewError("invalid syntax");
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= body.size()) return NewError("invalid syntax");
    char e = body[i];
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x':
      case 'u':
      case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        const int64_t v = HexPrefix(body.substr(i + 1), n);
        if (v < 0) return NewError("invalid syntax");
        i += n;
        if (e == 'x') {
          out += static_cast<char>(v);
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return NewError("invalid syntax");
          format::AppendRune(out, static_cast<char32_t>(v));
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          if (i + 2 >= body.size()) return NewError("invalid syntax");
          uint32_t v = 0;
          for (size_t k = 0; k < 3; ++k) {
            char o = body[i + k];
            if (o < '0' || o > '7') return NewError("invalid syntax");
            v = v * 8 + static_cast<uint32_t>(o - '0');
          }
          if (v > 255) return NewError("invalid syntax");
          out += static_cast<char>(v);
          i += 2;
          break;
        }
        return NewError("invalid syntax");
    }
  }
  return out;
}

class Parser {
 public:
  Parser(std::string_view buf, const Config& cfg) : buf_(buf), cfg_(cfg) {}

  Result<Any> Parse() {
    std::string_view stop = cfg_.IgnoreCommas ? "" : ",";
    AnyList values;
    for (;;) {
      QX_ASSIGN_OR_RETURN(Any v, ParseValue(stop));
      values.push_back(std::move(v));
      if (cfg_.TrimSpace) SkipSpace();
      if (buf_.empty()) break;
      QX_RETURN_IF_ERROR(Expect(','));
    }
    if (values.size() == 1) return std::move(values[0]);
    return Any(std::move(values));
  }

 private:
  void SkipSpace() {
    while (size_t n = SpaceLen(buf_)) buf_.remove_prefix(n);
  }

  Error Expect(char c) {
    if (buf_.empty() || buf_[0] != c) return NewError(std::string("expected '") + c + "'");
    buf_.remove_prefix(1);
    return Error();
  }

  Result<Any> ParseValue(std::string_view stop) {
    if (cfg_.TrimSpace) SkipSpace();
    if (buf_.empty()) return Any();
    char c = buf_[0];
    if (c == '"' && cfg_.StringDQuote) return ParseDQuote();
    if (c == '\'' && cfg_.StringSQuote) return ParseSQuote();
    const bool array = c == '[' && cfg_.Array;
    if (!array && !(c == '{' && cfg_.Object)) return ParsePrimitive(stop);
    // Lists and objects recurse: bound the depth so that a hostile text fails instead of
    // overflowing the (task) stack.
    if (depth_ >= kMaxDepth) {
      return NewError("exceeded maximum nesting depth of " + std::to_string(kMaxDepth));
    }
    ++depth_;
    Result<Any> r = array ? ParseArray() : ParseObject();
    --depth_;
    return r;
  }

  Result<Any> ParseDQuote() {
    size_t i = 1;
    for (; i < buf_.size(); ++i) {
      if (buf_[i] == '"' && buf_[i - 1] != '\\') break;
    }
    if (i >= buf_.size()) return NewError("Missing \" to close string ");
    std::string_view body = buf_.substr(1, i - 1);
    buf_.remove_prefix(i + 1);
    QX_ASSIGN_OR_RETURN(std::string s, Unescape(body));
    return Any(std::move(s));
  }

  Result<Any> ParseSQuote() {
    size_t end = buf_.find('\'', 1);
    if (end == std::string_view::npos) return NewError("missing ' to close string");
    std::string s(buf_.substr(1, end - 1));
    buf_.remove_prefix(end + 1);
    return Any(std::move(s));
  }

  Result<Any> ParseArray() {
    buf_.remove_prefix(1);
    AnyList values;
    SkipSpace();
    if (!buf_.empty() && buf_[0] == ']') {
      buf_.remove_prefix(1);
      return Any();
    }
    for (;;) {
      SkipSpace();
      QX_ASSIGN_OR_RETURN(Any v, ParseValue(",]"));
      values.push_back(std::move(v));
      SkipSpace();
      if (buf_.empty()) return NewError("array closing ']' missing");
      char next = buf_[0];
      buf_.remove_prefix(1);
      if (next == ']') break;
      if (next != ',') return NewError("array expected ',' or ']'");
      if (buf_.empty()) return NewError("array closing ']' missing");
    }
    return Any(std::move(values));
  }

  Result<Any> ParseObject() {
    buf_.remove_prefix(1);
    AnyMap m;
    for (;;) {
      SkipSpace();
      if (buf_.empty()) return NewError("expected key");
      if (buf_[0] == '}') {
        buf_.remove_prefix(1);
        break;
      }
      std::string key;
      if (buf_[0] == '"') {
        QX_ASSIGN_OR_RETURN(Any k, ParseDQuote());
        key = *k.AsString();
      } else if (buf_[0] == '\'') {
        QX_ASSIGN_OR_RETURN(Any k, ParseSQuote());
        key = *k.AsString();
      } else {
        size_t colon = buf_.find(':');
        std::string_view k = buf_.substr(0, colon);
        buf_.remove_prefix(k.size());
        key = std::string(cfg_.TrimSpace ? TrimSpaceText(k) : k);
      }
      SkipSpace();
      QX_RETURN_IF_ERROR(Expect(':'));
      QX_ASSIGN_OR_RETURN(Any v, ParseValue(",}"));
      m.Set(std::move(key), std::move(v));
      SkipSpace();
      if (buf_.empty()) return NewError("dictionary expected ',' or '}'");
      char next = buf_[0];
      buf_.remove_prefix(1);
      if (next == '}') break;
      if (next != ',') return NewError("dictionary expected ',' or '}'");
    }
    if (m.empty()) return Any();
    return Any(std::move(m));
  }

  Result<Any> ParsePrimitive(std::string_view stop) {
    size_t idx = stop.empty() ? std::string_view::npos : buf_.find_first_of(stop);
    if (idx == 0) return NewError(std::string("unexpected '") + buf_[0] + "'");
    std::string_view text = buf_.substr(0, idx);
    buf_.remove_prefix(text.size());
    if (cfg_.TrimSpace) text = TrimSpaceText(text);
    return TypePrimitive(text);
  }

  static Any TypePrimitive(std::string_view s) {
    if (s == "null") return Any();
    if (s == "t" || s == "T" || s == "true" || s == "True" || s == "TRUE" || s == "on" ||
        s == "ON") {
      return Any(true);
    }
    if (s == "f" || s == "F" || s == "false" || s == "False" || s == "FALSE" || s == "off" ||
        s == "OFF") {
      return Any(false);
    }
    if (auto u = ParseUint(s)) return Any(*u);
    if (auto i = ParseInt(s)) return Any(*i);
    if (auto f = ParseFloat(s)) return Any(*f);
    return Any(std::string(s));
  }

  std::string_view buf_;
  const Config& cfg_;
  int64_t depth_ = 0;  // lists and objects open at the current position
};

}  // namespace

Result<Any> ValueWithConfig(std::string_view text, const Config& cfg) {
  std::string_view buf = cfg.TrimSpace ? TrimSpaceText(text) : text;
  if (cfg.Object && !cfg.Array) {
    return NewError("cfg.Array cannot be disabled when cfg.Object is enabled");
  }
  Parser p(buf, cfg);
  Result<Any> r = p.Parse();
  if (!r) {
    return NewError(std::string(r.error().Message()) + " when parsing '" + std::string(text) + "'");
  }
  return r;
}

}  // namespace qx::conftree::parse
