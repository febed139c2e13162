// The token scanners of the scanner: directives, anchors, tags and the five scalar styles.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/lib/conftree/yaml/scanner.h"
#include "platform/base/hex.h"
#include "platform/format/utf8.h"

namespace qx::conftree::yaml {

using chars::AsDigit;
using chars::IsAlpha;
using chars::IsBlank;
using chars::IsBlankZ;
using chars::IsBreak;
using chars::IsBreakZ;
using chars::IsDigit;
using chars::IsZ;

namespace {

bool IsDocumentIndicator(const char* p) {
  return ((p[0] == '-' && p[1] == '-' && p[2] == '-') ||
          (p[0] == '.' && p[1] == '.' && p[2] == '.')) &&
         IsBlankZ(p + 3);
}

bool IsUriChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c != '\0' && std::strchr("_-;/?:@&=+$,.!~*'()[]%", c) != nullptr;
}

// Printable ASCII other than the space: one byte a character, never a blank or a break.
bool IsGraphicAscii(char c) { return c > ' ' && c < '\x7F'; }

// Per byte, whether a plain scalar's run takes it without a look at the next one: outside a
// flow collection (kPlainBlock) graphic ASCII but ':', inside one (kPlainFlow) that but also
// none of ',', '?', '[', ']', '{' and '}'.
constexpr uint8_t kPlainBlock = 1;
constexpr uint8_t kPlainFlow = 2;
struct PlainTable {
  uint8_t take[256] = {};
  constexpr PlainTable() {
    for (int c = '!'; c < 0x7F; ++c) take[c] = kPlainBlock | kPlainFlow;
    take[static_cast<int>(':')] = 0;
    for (char c : {',', '?', '[', ']', '{', '}'}) take[static_cast<int>(c)] = kPlainBlock;
  }
};
constexpr PlainTable kPlainTakes;

#if defined(__SSE2__)
// One bit for each of the 16 bytes at `p` that kPlainTakes does not take: below '!' (as signed
// bytes, so every non-ASCII byte too), DEL, ':' and, in a flow collection, the flow
// indicators. Each available character is at least one byte, so where 16 characters are
// available the 16 bytes can be read.
unsigned PlainStops(const char* p, bool in_flow) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8('!')),
                              _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\x7F')),
                                           _mm_cmpeq_epi8(v, _mm_set1_epi8(':'))));
  if (in_flow) {
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')),
                                           _mm_cmpeq_epi8(v, _mm_set1_epi8('?'))));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('[')),
                                           _mm_cmpeq_epi8(v, _mm_set1_epi8(']'))));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('{')),
                                           _mm_cmpeq_epi8(v, _mm_set1_epi8('}'))));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// How many of the `available` characters at `p` a plain scalar takes without looking at them
// one by one: ASCII that cannot end it or fail it (outside a flow collection a ':' followed by
// more of it; in a flow collection no ':' and no flow indicator). Where 16 characters are
// available, 16 bytes are tested at once for one the table does not take; the byte found is
// then looked at alone.
size_t PlainRun(const char* p, size_t available, bool in_flow) {
  const uint8_t take = in_flow ? kPlainFlow : kPlainBlock;
  size_t n = 0;
  while (n < available) {
#if defined(__SSE2__)
    if (n + 16 <= available) {
      const auto mask = PlainStops(p + n, in_flow);
      if (mask == 0) {
        n += 16;
        continue;
      }
      n += static_cast<size_t>(__builtin_ctz(mask));
    }
#endif
    const auto c = static_cast<uint8_t>(p[n]);
    if ((kPlainTakes.take[c] & take) != 0) {
      ++n;
    } else if (c == ':' && !in_flow && n + 1 < available && IsGraphicAscii(p[n + 1])) {
      ++n;
    } else {
      break;
    }
  }
  return n;
}

// The same for a quoted scalar: ASCII other than the quote and, in double quotes, the
// backslash.
size_t QuotedRun(const char* p, size_t available, bool single) {
  const char quote = single ? '\'' : '"';
  size_t n = 0;
  while (n < available) {
    const char c = p[n];
    if (!IsGraphicAscii(c) || c == quote || (!single && c == '\\')) break;
    ++n;
  }
  return n;
}

// Joins a run of line breaks into a flow or plain scalar: a single LF folds into a space,
// further breaks stay (the first one dropped); other first breaks are kept with the rest.
void AppendFolded(std::string& out, std::string& leading_break, std::string& trailing_breaks) {
  if (!leading_break.empty() && leading_break[0] == '\n') {
    if (trailing_breaks.empty()) {
      out.push_back(' ');
    } else {
      out += trailing_breaks;
    }
  } else {
    out += leading_break;
    out += trailing_breaks;
  }
  leading_break.clear();
  trailing_breaks.clear();
}

}  // namespace

bool Scanner::ScanDirective(Token& token) {
  const Mark start = mark();
  reader_.Skip();
  std::string name;
  if (!ScanDirectiveName(start, name)) return false;
  if (name == "YAML") {
    if (!reader_.Ensure(1)) return false;
    while (IsBlank(Cur())) {
      reader_.Skip();
      if (!reader_.Ensure(1)) return false;
    }
    int8_t major = 0;
    int8_t minor = 0;
    if (!ScanVersionNumber(start, major)) return false;
    if (*Cur() != '.') {
      return ScannerError("while scanning a %YAML directive", start,
                          "did not find expected digit or '.' character");
    }
    reader_.Skip();
    if (!ScanVersionNumber(start, minor)) return false;
    token.type = TokenType::kVersionDirective;
    token.major = major;
    token.minor = minor;
  } else if (name == "TAG") {
    if (!reader_.Ensure(1)) return false;
    while (IsBlank(Cur())) {
      reader_.Skip();
      if (!reader_.Ensure(1)) return false;
    }
    std::string handle;
    if (!ScanTagHandle(true, start, handle)) return false;
    if (!reader_.Ensure(1)) return false;
    if (!IsBlank(Cur())) {
      return ScannerError("while scanning a %TAG directive", start,
                          "did not find expected whitespace");
    }
    while (IsBlank(Cur())) {
      reader_.Skip();
      if (!reader_.Ensure(1)) return false;
    }
    std::string prefix;
    if (!ScanTagUri(true, {}, start, prefix)) return false;
    if (!reader_.Ensure(1)) return false;
    if (!IsBlankZ(Cur())) {
      return ScannerError("while scanning a %TAG directive", start,
                          "did not find expected whitespace or line break");
    }
    token.type = TokenType::kTagDirective;
    token.value = std::move(handle);
    token.prefix = std::move(prefix);
  } else {
    return ScannerError("while scanning a directive", start, "found unknown directive name");
  }
  token.start_mark = start;
  token.end_mark = mark();

  return ScanLineEnd("while scanning a directive", start);
}

bool Scanner::ScanLineEnd(const char* context, const Mark& start) {
  if (!reader_.Ensure(1)) return false;
  while (IsBlank(Cur())) {
    reader_.Skip();
    if (!reader_.Ensure(1)) return false;
  }
  if (*Cur() == '#' && !SkipComment()) return false;
  if (!IsBreakZ(Cur())) {
    return ScannerError(context, start, "did not find expected comment or line break");
  }
  if (IsBreak(Cur())) {
    if (!reader_.Ensure(2)) return false;
    reader_.SkipLine();
  }
  return true;
}

bool Scanner::ScanDirectiveName(const Mark& start, std::string& name) {
  if (!reader_.Ensure(1)) return false;
  while (IsAlpha(Cur())) {
    reader_.Read(name);
    if (!reader_.Ensure(1)) return false;
  }
  if (name.empty()) {
    return ScannerError("while scanning a directive", start,
                        "could not find expected directive name");
  }
  if (!IsBlankZ(Cur())) {
    return ScannerError("while scanning a directive", start,
                        "found unexpected non-alphabetical character");
  }
  return true;
}

bool Scanner::ScanVersionNumber(const Mark& start, int8_t& number) {
  if (!reader_.Ensure(1)) return false;
  int value = 0;
  int length = 0;
  while (IsDigit(Cur())) {
    if (++length > 2) {
      return ScannerError("while scanning a %YAML directive", start,
                          "found extremely long version number");
    }
    value = value * 10 + AsDigit(Cur());
    reader_.Skip();
    if (!reader_.Ensure(1)) return false;
  }
  if (length == 0) {
    return ScannerError("while scanning a %YAML directive", start,
                        "did not find expected version number");
  }
  number = static_cast<int8_t>(value);
  return true;
}

bool Scanner::ScanTagHandle(bool directive, const Mark& start, std::string& handle) {
  const char* context = directive ? "while parsing a %TAG directive" : "while parsing a tag";
  if (!reader_.Ensure(1)) return false;
  if (*Cur() != '!') return ScannerError(context, start, "did not find expected '!'");
  reader_.Read(handle);
  if (!reader_.Ensure(1)) return false;
  while (IsAlpha(Cur())) {
    reader_.Read(handle);
    if (!reader_.Ensure(1)) return false;
  }
  if (*Cur() == '!') {
    reader_.Read(handle);
  } else if (directive && handle != "!") {
    // A %TAG handle is "!", "!!" or "!name!".
    return ScannerError(context, start, "did not find expected '!'");
  }
  return true;
}

bool Scanner::ScanTagUri(bool directive, std::string_view head, const Mark& start,
                         std::string& uri) {
  const char* context = directive ? "while parsing a %TAG directive" : "while parsing a tag";
  // The head is a tag handle whose characters after its '!' begin the URI.
  if (head.size() > 1) uri.append(head.substr(1));
  size_t length = head.size();
  if (!reader_.Ensure(1)) return false;
  while (IsUriChar(*Cur())) {
    if (*Cur() == '%') {
      if (!ScanUriEscapes(directive, start, uri)) return false;
    } else {
      reader_.Read(uri);
    }
    ++length;
    if (!reader_.Ensure(1)) return false;
  }
  if (length == 0) return ScannerError(context, start, "did not find expected tag URI");
  return true;
}

bool Scanner::ScanUriEscapes(bool directive, const Mark& start, std::string& out) {
  const char* context = directive ? "while parsing a %TAG directive" : "while parsing a tag";
  int width = 0;
  do {
    if (!reader_.Ensure(3)) return false;
    const char* p = Cur();
    const int64_t escaped = p[0] == '%' ? HexPrefix(std::string_view(p + 1, 2), 2) : -1;
    if (escaped < 0) return ScannerError(context, start, "did not find URI escaped octet");
    const auto octet = static_cast<uint8_t>(escaped);
    if (width == 0) {
      width = chars::Width(octet);
      if (width == 0) return ScannerError(context, start, "found an incorrect leading UTF-8 octet");
    } else if ((octet & 0xC0) != 0x80) {
      return ScannerError(context, start, "found an incorrect trailing UTF-8 octet");
    }
    out.push_back(static_cast<char>(octet));
    reader_.Skip();
    reader_.Skip();
    reader_.Skip();
  } while (--width > 0);
  return true;
}

bool Scanner::ScanAnchor(Token& token, TokenType type) {
  const Mark start = mark();
  reader_.Skip();
  if (!reader_.Ensure(1)) return false;
  while (IsAlpha(Cur())) {
    reader_.Read(token.value);
    if (!reader_.Ensure(1)) return false;
  }
  const char c = *Cur();
  const bool end_ok = IsBlankZ(Cur()) || c == '?' || c == ':' || c == ',' || c == ']' || c == '}' ||
                      c == '%' || c == '@' || c == '`';
  if (token.value.empty() || !end_ok) {
    return ScannerError(
        type == TokenType::kAnchor ? "while scanning an anchor" : "while scanning an alias", start,
        "did not find expected alphabetic or numeric character");
  }
  token.type = type;
  token.start_mark = start;
  token.end_mark = mark();
  return true;
}

bool Scanner::ScanTag(Token& token) {
  const Mark start = mark();
  std::string handle;
  std::string suffix;
  if (!reader_.Ensure(2)) return false;
  if (Cur()[1] == '<') {
    // A verbatim tag: !<uri>.
    reader_.Skip();
    reader_.Skip();
    if (!ScanTagUri(false, {}, start, suffix)) return false;
    if (*Cur() != '>') {
      return ScannerError("while scanning a tag", start, "did not find the expected '>'");
    }
    reader_.Skip();
  } else {
    if (!ScanTagHandle(false, start, handle)) return false;
    if (handle.size() >= 2 && handle.front() == '!' && handle.back() == '!') {
      if (!ScanTagUri(false, {}, start, suffix)) return false;
    } else {
      if (!ScanTagUri(false, handle, start, suffix)) return false;
      handle.assign(1, '!');
      // A lone '!' is the non-specific tag.
      if (suffix.empty()) {
        handle.clear();
        suffix.assign(1, '!');
      }
    }
  }
  if (!reader_.Ensure(1)) return false;
  if (!IsBlankZ(Cur())) {
    return ScannerError("while scanning a tag", start,
                        "did not find expected whitespace or line break");
  }
  token.type = TokenType::kTag;
  token.start_mark = start;
  token.end_mark = mark();
  token.value = std::move(handle);
  token.suffix = std::move(suffix);
  return true;
}

bool Scanner::ScanBlockScalar(Token& token, bool literal) {
  static constexpr const char* kContext = "while scanning a block scalar";
  const Mark start = mark();
  reader_.Skip();
  if (!reader_.Ensure(1)) return false;

  int chomping = 0;  // -1 strip, 0 clip, +1 keep
  int64_t increment = 0;
  if (*Cur() == '+' || *Cur() == '-') {
    chomping = *Cur() == '+' ? 1 : -1;
    reader_.Skip();
    if (!reader_.Ensure(1)) return false;
    if (IsDigit(Cur())) {
      if (*Cur() == '0') {
        return ScannerError(kContext, start, "found an indentation indicator equal to 0");
      }
      increment = AsDigit(Cur());
      reader_.Skip();
    }
  } else if (IsDigit(Cur())) {
    if (*Cur() == '0') {
      return ScannerError(kContext, start, "found an indentation indicator equal to 0");
    }
    increment = AsDigit(Cur());
    reader_.Skip();
    if (!reader_.Ensure(1)) return false;
    if (*Cur() == '+' || *Cur() == '-') {
      chomping = *Cur() == '+' ? 1 : -1;
      reader_.Skip();
    }
  }

  if (!ScanLineEnd(kContext, start)) return false;
  Mark end = mark();

  int64_t indent = 0;
  if (increment > 0) indent = indent_ >= 0 ? indent_ + increment : increment;

  std::string& text = token.value;
  std::string& leading_break = scratch_[0];
  std::string& trailing_breaks = scratch_[1];
  leading_break.clear();
  trailing_breaks.clear();

  if (!ScanBlockScalarBreaks(indent, trailing_breaks, start, end)) return false;
  if (!reader_.Ensure(1)) return false;

  bool leading_blank = false;
  while (mark().column == indent && !IsZ(Cur())) {
    const bool trailing_blank = IsBlank(Cur());
    if (!literal && !leading_break.empty() && leading_break[0] == '\n' && !leading_blank &&
        !trailing_blank) {
      if (trailing_breaks.empty()) text.push_back(' ');
      leading_break.clear();
    } else {
      text += leading_break;
      leading_break.clear();
    }
    text += trailing_breaks;
    trailing_breaks.clear();
    leading_blank = IsBlank(Cur());

    while (!IsBreakZ(Cur())) {
      reader_.Read(text);
      if (!reader_.Ensure(1)) return false;
    }
    if (!reader_.Ensure(2)) return false;
    reader_.ReadLine(leading_break);
    if (!ScanBlockScalarBreaks(indent, trailing_breaks, start, end)) return false;
  }
  if (chomping != -1) text += leading_break;
  if (chomping == 1) text += trailing_breaks;

  token.type = TokenType::kScalar;
  token.start_mark = start;
  token.end_mark = end;
  token.style = literal ? ScalarStyle::kLiteral : ScalarStyle::kFolded;
  return true;
}

bool Scanner::ScanBlockScalarBreaks(int64_t& indent, std::string& breaks, const Mark& start,
                                    Mark& end) {
  int64_t max_indent = 0;
  end = mark();
  for (;;) {
    if (!reader_.Ensure(1)) return false;
    while ((indent == 0 || mark().column < indent) && *Cur() == ' ') {
      reader_.Skip();
      if (!reader_.Ensure(1)) return false;
    }
    if (mark().column > max_indent) max_indent = mark().column;
    if ((indent == 0 || mark().column < indent) && *Cur() == '\t') {
      return ScannerError("while scanning a block scalar", start,
                          "found a tab character where an indentation space is expected");
    }
    if (!IsBreak(Cur())) break;
    if (!reader_.Ensure(2)) return false;
    reader_.ReadLine(breaks);
    end = mark();
  }
  if (indent == 0) {
    indent = max_indent;
    if (indent < indent_ + 1) indent = indent_ + 1;
    if (indent < 1) indent = 1;
  }
  return true;
}

bool Scanner::ScanFlowScalar(Token& token, bool single) {
  const Mark start = mark();
  reader_.Skip();
  std::string& text = token.value;
  ClearSeparation();
  const char quote = single ? '\'' : '"';

  for (;;) {
    if (!reader_.Ensure(4)) return false;
    if (mark().column == 0 && IsDocumentIndicator(Cur())) {
      return ScannerError("while scanning a quoted scalar", start,
                          "found unexpected document indicator");
    }
    if (IsZ(Cur())) {
      return ScannerError("while scanning a quoted scalar", start,
                          "found unexpected end of stream");
    }
    bool leading_blanks = false;
    while (!IsBlankZ(Cur())) {
      const char* p = Cur();
      if (single && p[0] == '\'' && p[1] == '\'') {
        text.push_back('\'');
        reader_.Skip();
        reader_.Skip();
      } else if (p[0] == quote) {
        break;
      } else if (!single && p[0] == '\\' && IsBreak(p + 1)) {
        // A line continuation: the break and the next line's indentation vanish.
        if (!reader_.Ensure(3)) return false;
        reader_.Skip();
        reader_.SkipLine();
        leading_blanks = true;
        break;
      } else if (!single && p[0] == '\\') {
        int code_length = 0;
        switch (p[1]) {
          case '0':
            text.push_back('\0');
            break;
          case 'a':
            text.push_back('\x07');
            break;
          case 'b':
            text.push_back('\x08');
            break;
          case 't':
          case '\t':
            text.push_back('\x09');
            break;
          case 'n':
            text.push_back('\x0A');
            break;
          case 'v':
            text.push_back('\x0B');
            break;
          case 'f':
            text.push_back('\x0C');
            break;
          case 'r':
            text.push_back('\x0D');
            break;
          case 'e':
            text.push_back('\x1B');
            break;
          case ' ':
            text.push_back(' ');
            break;
          case '"':
            text.push_back('"');
            break;
          case '\'':
            text.push_back('\'');
            break;
          case '\\':
            text.push_back('\\');
            break;
          case 'N':
            format::AppendRune(text, 0x85);
            break;
          case '_':
            format::AppendRune(text, 0xA0);
            break;
          case 'L':
            format::AppendRune(text, 0x2028);
            break;
          case 'P':
            format::AppendRune(text, 0x2029);
            break;
          case 'x':
            code_length = 2;
            break;
          case 'u':
            code_length = 4;
            break;
          case 'U':
            code_length = 8;
            break;
          default:
            return ScannerError("while parsing a quoted scalar", start,
                                "found unknown escape character");
        }
        reader_.Skip();
        reader_.Skip();
        if (code_length > 0) {
          if (!reader_.Ensure(static_cast<size_t>(code_length))) return false;
          const auto n = static_cast<size_t>(code_length);
          const int64_t value = HexPrefix(std::string_view(Cur(), n), n);
          if (value < 0) {
            return ScannerError("while parsing a quoted scalar", start,
                                "did not find expected hexdecimal number");
          }
          if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            return ScannerError("while parsing a quoted scalar", start,
                                "found invalid Unicode character escape code");
          }
          format::AppendRune(text, static_cast<char32_t>(value));
          for (int k = 0; k < code_length; ++k) reader_.Skip();
        }
      } else {
        // As in a plain scalar, the characters that need no check are copied in one go.
        const size_t run = QuotedRun(p, reader_.Available(), single);
        if (run > 0) {
          reader_.ReadAscii(run, text);
        } else {
          reader_.Read(text);
        }
      }
      if (!reader_.Ensure(2)) return false;
    }
    if (!reader_.Ensure(1)) return false;
    if (*Cur() == quote) break;

    if (!ScanScalarSeparation(leading_blanks, 0, start)) return false;
    AppendSeparation(text, leading_blanks);
  }
  reader_.Skip();
  token.type = TokenType::kScalar;
  token.start_mark = start;
  token.end_mark = mark();
  token.style = single ? ScalarStyle::kSingleQuoted : ScalarStyle::kDoubleQuoted;
  return true;
}

inline void Scanner::ClearSeparation() {
  for (int i = 0; i < 3; ++i) scratch_[i].clear();
}

inline void Scanner::AppendSeparation(std::string& text, bool leading_blanks) {
  if (leading_blanks) {
    AppendFolded(text, scratch_[0], scratch_[1]);
  } else {
    text += scratch_[2];
    scratch_[2].clear();
  }
}

bool Scanner::ScanScalarSeparation(bool& leading_blanks, int64_t tab_indent, const Mark& start) {
  std::string& leading_break = scratch_[0];
  std::string& trailing_breaks = scratch_[1];
  std::string& whitespaces = scratch_[2];
  while (IsBlank(Cur()) || IsBreak(Cur())) {
    if (*Cur() == ' ') {
      // A run of spaces (an indentation) in one go.
      const char* p = Cur();
      const size_t available = reader_.Available();
      size_t n = 1;
      while (n < available && p[n] == ' ') ++n;
      if (!leading_blanks) {
        reader_.ReadAscii(n, whitespaces);
      } else {
        reader_.SkipAscii(n);
      }
    } else if (IsBlank(Cur())) {
      if (leading_blanks && mark().column < tab_indent && *Cur() == '\t') {
        return ScannerError("while scanning a plain scalar", start,
                            "found a tab character that violate indentation");
      }
      if (!leading_blanks) {
        reader_.Read(whitespaces);
      } else {
        reader_.Skip();
      }
    } else {
      if (!reader_.Ensure(2)) return false;
      if (!leading_blanks) {
        whitespaces.clear();
        reader_.ReadLine(leading_break);
        leading_blanks = true;
      } else {
        reader_.ReadLine(trailing_breaks);
      }
    }
    if (!reader_.Ensure(1)) return false;
  }
  return true;
}

bool Scanner::ScanPlainScalar(Token& token) {
  const Mark start = mark();
  Mark end = mark();
  const int64_t indent = indent_ + 1;
  std::string& text = token.value;
  const std::string& whitespaces = scratch_[2];
  ClearSeparation();
  bool leading_blanks = false;

  for (;;) {
    if (!reader_.Ensure(4)) return false;
    if (mark().column == 0 && IsDocumentIndicator(Cur())) break;
    if (*Cur() == '#') break;
    while (!IsBlankZ(Cur())) {
      const char* p = Cur();
      if (flow_level_ > 0 && p[0] == ':' && !IsBlankZ(p + 1)) {
        return ScannerError("while scanning a plain scalar", start, "found unexpected ':'");
      }
      if ((p[0] == ':' && IsBlankZ(p + 1)) ||
          (flow_level_ > 0 && (p[0] == ',' || p[0] == '?' || p[0] == '[' || p[0] == ']' ||
                               p[0] == '{' || p[0] == '}'))) {
        break;
      }
      if (leading_blanks || !whitespaces.empty()) {
        AppendSeparation(text, leading_blanks);
        leading_blanks = false;
      }
      // The characters that can neither end the scalar nor fail it are copied in one go.
      const size_t run = PlainRun(p, reader_.Available(), flow_level_ > 0);
      if (run > 0) {
        reader_.ReadAscii(run, text);
      } else {
        reader_.Read(text);
      }
      end = mark();
      if (!reader_.Ensure(2)) return false;
    }
    if (!(IsBlank(Cur()) || IsBreak(Cur()))) break;

    if (!reader_.Ensure(1)) return false;
    if (!ScanScalarSeparation(leading_blanks, indent, start)) return false;
    if (flow_level_ == 0 && mark().column < indent) break;
  }

  token.type = TokenType::kScalar;
  token.start_mark = start;
  token.end_mark = end;
  token.style = ScalarStyle::kPlain;
  if (leading_blanks) simple_key_allowed_ = true;
  return true;
}

}  // namespace qx::conftree::yaml
