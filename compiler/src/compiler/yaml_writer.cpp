#include "compiler/src/compiler/yaml_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "compiler/src/lexer/utf8.h"

namespace qx::compiler {
namespace {

// Longest key written as a simple key; readers refuse simple keys past 1024
// characters.
constexpr size_t kMaxSimpleKey = 1000;

constexpr char kHex[] = "0123456789ABCDEF";

void AppendHexEscape(std::string& out, char prefix, uint32_t code, int digits) {
  out.push_back('\\');
  out.push_back(prefix);
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(code >> (4 * i)) & 0xF]);
}

void Indent(std::string& out, size_t n) { out.append(n, ' '); }

// Readers keep a key's text as written (quotes included), so keys go out plain whenever a
// plain scalar reads back as exactly that text. The first character is a letter, a digit,
// "_", "/", "+" or a printable non-ASCII character (never an indicator, a blank or "."); after
// it any printable ASCII character or blank may follow, except a ":" before a blank or at the
// end and a "#" after a blank (they would end the key or start a comment), and the key does
// not end with a blank.
//
// Every key of every item passes here, so the ASCII rules are a table of each byte's class
// rather than a chain of comparisons (the table also marks what AppendQuoted copies as is).
enum : uint8_t { kPlainFirst = 1, kPlainRest = 2, kQuotedVerbatim = 4 };
struct AsciiClassTable {
  uint8_t classes[256];
  constexpr AsciiClassTable() : classes() {
    for (int c = 0x20; c < 0x7F; ++c) {
      const bool first = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '/' || c == '+';
      // ":" and "#" depend on their neighbours: they take the slow path.
      const bool rest = c != ':' && c != '#';
      // Written as it stands inside double quotes (AppendQuoted).
      const bool verbatim = c != '"' && c != '\\';
      classes[c] = static_cast<uint8_t>((first ? kPlainFirst : 0) | (rest ? kPlainRest : 0) |
                                        (verbatim ? kQuotedVerbatim : 0));
    }
  }
};
constexpr AsciiClassTable kAsciiClass;

// Whether each of the eight bytes at `p` is one that IsPlainKey passes over as it stands
// (kPlainRest: printable ASCII other than ":" and "#"): the long runs of such bytes that keys
// are made of are tested a word at a time. Each term sets the high bit of a byte (or of one
// above it) for one way of failing: below 0x20, 0x7F or above, ":", "#"; none is set when no
// byte fails.
bool EightPlainRest(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  const uint64_t colon = w ^ (kOnes * ':');
  const uint64_t hash = w ^ (kOnes * '#');
  const uint64_t failing = ((w - kOnes * 0x20) & ~w) | ((w + kOnes) | w) |
                           ((colon - kOnes) & ~colon) | ((hash - kOnes) & ~hash);
  return (failing & kHighs) == 0;
}

// Whether the printable non-ASCII character at key[i] may stand in a plain key; its length in
// `*len`.
bool PlainNonAscii(std::string_view key, size_t i, size_t* len) {
  *len = Utf8SequenceLength(key, i);
  if (*len == 0) return false;
  const uint32_t code = Utf8Decode(key.data() + i, *len);
  return !(code <= 0xA0 || code == 0x2028 || code == 0x2029 || code == 0xFEFF || code >= 0xFFFE);
}

bool IsPlainKey(std::string_view key) {
  if (key.empty() || key.back() == ' ' || key.back() == ':') return false;
  size_t i = 0;
  size_t len = 0;
  const auto first = static_cast<uint8_t>(key[0]);
  if (first < 0x80) {
    if ((kAsciiClass.classes[first] & kPlainFirst) == 0) return false;
    i = 1;
  } else {
    if (!PlainNonAscii(key, 0, &len)) return false;
    i = len;
  }
  while (i < key.size()) {
    if (key.size() - i >= 8 && EightPlainRest(key.data() + i)) {
      i += 8;
      continue;
    }
    // A word holding any other byte goes a byte at a time.
    for (const size_t end = std::min(key.size(), i + 8); i < end;) {
      const auto c = static_cast<uint8_t>(key[i]);
      if ((kAsciiClass.classes[c] & kPlainRest) != 0) {
        ++i;
        continue;
      }
      if (c == ':') {
        if (key[i + 1] == ' ') return false;  // never the last: the key does not end with ":"
        ++i;
      } else if (c == '#') {
        if (key[i - 1] == ' ') return false;
        ++i;
      } else if (c >= 0x80) {
        if (!PlainNonAscii(key, i, &len)) return false;
        i += len;
      } else {
        return false;
      }
    }
  }
  return true;
}

// Whether the key goes out plain: it reads back as exactly its text and, as a data key, the
// host's tree keeps it whole (it splits plain keys at ".").
bool WritesPlain(std::string_view key, bool data) {
  return IsPlainKey(key) && !(data && key.find('.') != std::string_view::npos);
}

bool IsNonEmptyCollection(const Value& v) {
  return (v.kind() == Value::Kind::kMap && !v.entries().empty()) ||
         (v.kind() == Value::Kind::kList && !v.list().empty());
}

void WriteMapEntries(std::string& out, const Value& map, size_t indent, bool first_inline);
void WriteListItems(std::string& out, const Value& list, size_t indent);

// Writes `v` as the value after "key:" (or after ":" of an explicit key), through the end of
// its last line; nested collections go on the following lines at `indent`.
void WriteValueAfterColon(std::string& out, const Value& v, size_t indent) {
  if (!IsNonEmptyCollection(v)) {
    out.push_back(' ');
    AppendScalar(out, v);
    out.push_back('\n');
    return;
  }
  out.push_back('\n');
  if (v.kind() == Value::Kind::kMap) {
    WriteMapEntries(out, v, indent, false);
  } else {
    WriteListItems(out, v, indent);
  }
}

// Writes `key` (as it goes out: plain or quoted) and its ":", as a simple key when it is short
// enough, else as an explicit one.
void WriteKey(std::string& out, std::string_view key, size_t indent) {
  if (key.size() <= kMaxSimpleKey) {
    out += key;
    out.push_back(':');
  } else {
    out += "? ";
    out += key;
    out.push_back('\n');
    Indent(out, indent);
    out.push_back(':');
  }
}

void WriteMapEntries(std::string& out, const Value& map, size_t indent, bool first_inline) {
  std::string quoted;
  for (size_t i = 0; i < map.entries().size(); ++i) {
    const auto& [name, value] = map.entries()[i];
    if (i > 0 || !first_inline) Indent(out, indent);
    // A plain key, what nearly every key is, goes out from where it stands; only a quoted
    // one is built aside first, since its length decides between the two key forms.
    if (WritesPlain(name, map.data_keys())) {
      WriteKey(out, name, indent);
    } else {
      quoted.clear();
      AppendQuoted(quoted, name);
      WriteKey(out, quoted, indent);
    }
    WriteValueAfterColon(out, value, indent + 2);
  }
}

void WriteListItem(std::string& out, const Value& item, size_t indent) {
  Indent(out, indent);
  out.push_back('-');
  if (!IsNonEmptyCollection(item)) {
    out.push_back(' ');
    AppendScalar(out, item);
    out.push_back('\n');
  } else if (item.kind() == Value::Kind::kMap) {
    out.push_back(' ');
    WriteMapEntries(out, item, indent + 2, true);
  } else {
    out.push_back('\n');
    WriteListItems(out, item, indent + 2);
  }
}

void WriteListItems(std::string& out, const Value& list, size_t indent) {
  for (const Value& item : list.list()) WriteListItem(out, item, indent);
}

}  // namespace

int64_t KeyLevels(std::string_view key, bool data) {
  // A key without a "." is one level however it is written: only one with a "." needs to be
  // told plain or quoted (most keys of a compile have none).
  const int64_t dots = std::count(key.begin(), key.end(), '.');
  if (dots == 0 || !WritesPlain(key, data)) return 1;
  return 1 + dots;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // A run of printable ASCII without a quote or a backslash goes out as it stands, in one
    // append rather than a character at a time.
    size_t run = i;
    while (run < text.size() &&
           (kAsciiClass.classes[static_cast<uint8_t>(text[run])] & kQuotedVerbatim) != 0) {
      ++run;
    }
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      if (i == text.size()) break;
    }
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case 0x00:
          out += "\\0";
          break;
        case 0x07:
          out += "\\a";
          break;
        case 0x08:
          out += "\\b";
          break;
        case 0x09:
          out += "\\t";
          break;
        case 0x0A:
          out += "\\n";
          break;
        case 0x0B:
          out += "\\v";
          break;
        case 0x0C:
          out += "\\f";
          break;
        case 0x0D:
          out += "\\r";
          break;
        case 0x1B:
          out += "\\e";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            AppendHexEscape(out, 'x', c, 2);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(text, i);
    if (len == 0) {
      AppendHexEscape(out, 'x', c, 2);  // a malformed byte
      ++i;
      continue;
    }
    const uint32_t code = Utf8Decode(text.data() + i, len);
    if (code <= 0x9F) {
      AppendHexEscape(out, 'x', code, 2);
    } else if (code == 0x2028 || code == 0x2029 || code == 0xFEFF || code == 0xFFFE ||
               code == 0xFFFF) {
      AppendHexEscape(out, 'u', code, 4);
    } else {
      out.append(text.data() + i, len);
    }
    i += len;
  }
  out.push_back('"');
}

void AppendFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += ".nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-.inf" : ".inf";
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = text.find('e');
  if (text.find('.') != std::string_view::npos) {
    out += text;
  } else if (e == std::string_view::npos) {
    out += text;
    out += ".0";
  } else {
    out += text.substr(0, e);
    out += ".0";
    out += text.substr(e);
  }
}

void AppendScalar(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out += "null";
      break;
    case Value::Kind::kBool:
      out += v.boolean() ? "true" : "false";
      break;
    case Value::Kind::kInt: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, v.integer());
      out.append(buf, r.ptr);
      break;
    }
    case Value::Kind::kFloat:
      AppendFloat(out, v.number());
      break;
    case Value::Kind::kString:
      AppendQuoted(out, v.string());
      break;
    case Value::Kind::kList:
      out += "[]";
      break;
    case Value::Kind::kMap:
      out += "{}";
      break;
  }
}

void AppendTopEntries(std::string& out, const Value& map) { WriteMapEntries(out, map, 0, false); }

void AppendTopListItem(std::string& out, const Value& item) { WriteListItem(out, item, 2); }

std::string WriteYaml(const Value& root) {
  std::string out;
  if (!IsNonEmptyCollection(root)) {
    AppendScalar(out, root);
    out.push_back('\n');
  } else if (root.kind() == Value::Kind::kMap) {
    WriteMapEntries(out, root, 0, false);
  } else {
    WriteListItems(out, root, 0);
  }
  return out;
}

}  // namespace qx::compiler
