#include <charconv>
#include <cmath>
#include <vector>

#include "platform/base/base64.h"
#include "platform/format/format.h"
#include "platform/format/utf8.h"
#include "platform/json/json.h"

namespace qx::json {

const Error kErrUnsupportedValue = NewError("json: unsupported value");

namespace {

using value::Kind;
using value::Value;

// Deeper nesting than any document read can have means a list or map that holds itself.
constexpr size_t kMaxDepth = 10000;

constexpr char kHex[] = "0123456789abcdef";

// Bytes that go out as they are: [0] without, [1] with the HTML escapes.
struct PlainTable {
  bool plain[2][256];
  constexpr PlainTable() : plain() {
    for (int c = 0x20; c < 0x80; ++c) {
      bool ok = c != '"' && c != '\\';
      plain[0][c] = ok;
      plain[1][c] = ok && c != '<' && c != '>' && c != '&';
    }
  }
};
constexpr PlainTable kPlain;

Error AppendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    return format::Errorf("%w: %s", kErrUnsupportedValue, format::FormatFloat(d, 'g'));
  }
  double a = std::fabs(d);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  size_t start = out.size();
  format::AppendFloat(out, d, exp ? 'e' : 'f');
  if (exp) {
    // "1e-07" reads shorter as "1e-7".
    size_t n = out.size() - start;
    if (n >= 4 && out[out.size() - 4] == 'e' && out[out.size() - 3] == '-' &&
        out[out.size() - 2] == '0') {
      out.erase(out.size() - 2, 1);
    }
  }
  return Error();
}

template <class T>
void AppendInteger(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Writes a scalar, or the opening bracket of a container.
Error AppendScalar(std::string& out, const Value& v, bool escape_html) {
  switch (v.kind()) {
    case Kind::kNull:
      out += "null";
      break;
    case Kind::kBool:
      out += v.AsBool() ? "true" : "false";
      break;
    case Kind::kInt:
      AppendInteger(out, v.AsInt());
      break;
    case Kind::kUint:
      AppendInteger(out, v.AsUint());
      break;
    case Kind::kDouble:
      return AppendNumber(out, v.AsDouble());
    case Kind::kString:
      AppendString(out, v.AsString(), escape_html);
      break;
    case Kind::kBytes:
      out.push_back('"');
      AppendBase64(out, v.AsString());
      out.push_back('"');
      break;
    case Kind::kList:
    case Kind::kMap:
      break;
  }
  return Error();
}

struct OpenContainer {
  const Value* container;
  size_t next;
  size_t size;
};

class Writer {
 public:
  Writer(std::string& out, const WriteOptions& o)
      : out_(out), o_(o), indented_(!o.prefix.empty() || !o.indent.empty()) {}

  Error Write(const Value& root) {
    if (!root.is_list() && !root.is_map()) return AppendScalar(out_, root, o_.escape_html);
    Open(root);
    while (!stack_.empty()) {
      OpenContainer& f = stack_.back();
      const Value& c = *f.container;
      size_t size = f.size;
      if (f.next == size) {
        if (size > 0) Newline(stack_.size() - 1);
        out_.push_back(c.is_map() ? '}' : ']');
        stack_.pop_back();
        continue;
      }
      if (f.next > 0) out_.push_back(',');
      Newline(stack_.size());
      const Value* child;
      if (c.is_map()) {
        const value::MapEntry& e = c.Entries()[f.next];
        AppendString(out_, e.key, o_.escape_html);
        out_.push_back(':');
        if (indented_) out_.push_back(' ');
        child = &e.value;
      } else {
        child = &c.Items()[f.next];
      }
      ++f.next;  // f is not used after Open, which may move the stack
      if (child->is_list() || child->is_map()) {
        if (stack_.size() >= kMaxDepth) {
          return format::Errorf(
              "%w: nesting deeper than %d levels (a list or map that holds itself?)",
              kErrUnsupportedValue, kMaxDepth);
        }
        Open(*child);
      } else if (Error err = AppendScalar(out_, *child, o_.escape_html)) {
        return err;
      }
    }
    return Error();
  }

 private:
  void Open(const Value& c) {
    out_.push_back(c.is_map() ? '{' : '[');
    stack_.push_back(OpenContainer{&c, 0, c.Size()});
  }
  void Newline(size_t depth) {
    if (!indented_) return;
    out_.push_back('\n');
    out_.append(o_.prefix);
    for (size_t i = 0; i < depth; ++i) out_.append(o_.indent);
  }

  std::string& out_;
  const WriteOptions& o_;
  bool indented_;
  std::vector<OpenContainer> stack_;
};

}  // namespace

void AppendString(std::string& out, std::string_view s, bool escape_html) {
  out.push_back('"');
  const bool* plain = kPlain.plain[escape_html ? 1 : 0];
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && plain[static_cast<unsigned char>(s[run])]) ++run;
    out.append(s.substr(i, run - i));
    i = run;
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
      }
      ++i;
      continue;
    }
    char32_t r;
    size_t n = format::DecodeRune(s, i, &r);
    if (r == format::kRuneError && n == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      // Line terminators in script sources; escaped so the text can be embedded in one.
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

Error Append(std::string& out, const Value& v, const WriteOptions& options) {
  size_t start = out.size();
  Writer w(out, options);
  if (Error err = w.Write(v)) {
    out.resize(start);
    return err;
  }
  return Error();
}

Result<std::string> Write(const Value& v, const WriteOptions& options) {
  std::string out;
  QX_RETURN_IF_ERROR(Append(out, v, options));
  return out;
}

Result<std::string> WriteIndent(const Value& v, std::string_view prefix, std::string_view indent) {
  WriteOptions o;
  o.prefix = prefix;
  o.indent = indent;
  return Write(v, o);
}

}  // namespace qx::json
