#include <simdjson.h>

#include <vector>

#include "platform/format/format.h"
#include "platform/format/utf8.h"
#include "platform/json/json.h"

namespace qx::json {

const Error kErrSyntax = NewError("invalid JSON");

namespace {

namespace dom = simdjson::dom;
using value::List;
using value::Map;
using value::MapEntry;
using value::Value;

// A parser and a padded copy of the input per thread: simdjson needs readable padding past
// the text, and a reused parser keeps its buffers between documents.
struct ReaderState {
  dom::parser parser;
  std::string padded;
};

// Buffers grown past this by one large document are given back after it.
constexpr size_t kKeepBytes = 1 << 20;

ReaderState& State() {
  thread_local ReaderState state;
  return state;
}

Value Scalar(dom::element e, const ReadOptions& options) {
  switch (e.type()) {
    case dom::element_type::INT64: {
      int64_t i = e.get_int64().value_unsafe();
      return options.exact_integers ? Value(i) : Value(static_cast<double>(i));
    }
    case dom::element_type::UINT64: {
      uint64_t u = e.get_uint64().value_unsafe();
      return options.exact_integers ? Value(u) : Value(static_cast<double>(u));
    }
    case dom::element_type::DOUBLE:
      return Value(e.get_double().value_unsafe());
    case dom::element_type::STRING:
      return Value(e.get_string().value_unsafe());
    case dom::element_type::BOOL:
      return Value(e.get_bool().value_unsafe());
    default:
      return Value();
  }
}

bool IsContainer(dom::element e) {
  return e.type() == dom::element_type::ARRAY || e.type() == dom::element_type::OBJECT;
}

// One open array or object while converting; an explicit stack keeps deep documents off the
// (small) task stacks.
struct Frame {
  explicit Frame(dom::element e) : is_object(e.type() == dom::element_type::OBJECT) {
    if (is_object) {
      dom::object o = e.get_object().value_unsafe();
      oit = o.begin();
      oend = o.end();
      entries.reserve(o.size());
    } else {
      dom::array a = e.get_array().value_unsafe();
      ait = a.begin();
      aend = a.end();
      items.reserve(a.size());
    }
  }
  bool is_object;
  dom::array::iterator ait, aend;
  dom::object::iterator oit, oend;
  std::vector<Value> items;
  std::vector<MapEntry> entries;
  std::string_view key;  // the name the open child will be stored under
};

Value Convert(dom::element root, const ReadOptions& options) {
  if (!IsContainer(root)) return Scalar(root, options);
  std::vector<Frame> stack;
  stack.emplace_back(root);
  Value done;
  while (!stack.empty()) {
    Frame& f = stack.back();
    dom::element child;
    if (f.is_object) {
      if (f.oit == f.oend) {
        done = Value(Map::FromEntries(std::move(f.entries)));
      } else {
        f.key = f.oit.key();
        child = f.oit.value();
        ++f.oit;
      }
    } else {
      if (f.ait == f.aend) {
        done = Value(List(std::move(f.items)));
      } else {
        child = *f.ait;
        ++f.ait;
      }
    }
    if (done.is_null()) {
      if (IsContainer(child)) {
        stack.emplace_back(child);  // invalidates f
        continue;
      }
      done = Scalar(child, options);
    } else {
      stack.pop_back();
      if (stack.empty()) return done;
    }
    // Hand the finished value to the innermost open container.
    Frame& parent = stack.back();
    if (parent.is_object) {
      parent.entries.push_back(MapEntry{std::string(parent.key), std::move(done)});
    } else {
      parent.items.push_back(std::move(done));
    }
    done = Value();
  }
  return done;
}

// The text with each byte that is not UTF-8 replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = format::DecodeRune(s, i, &r);
    if (r == format::kRuneError && n == 1) {
      format::AppendRune(out, format::kRuneError);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

// True when the digits (no sign, no leading zeros) are more than 64 bits hold.
bool TooWide(std::string_view digits, bool negative) {
  std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// The text with ".0" after every integer outside strings that 64 bits cannot hold, so that
// such integers read as the nearest float.
std::string WidenBigIntegers(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j += (s[j] == '\\') ? 2 : 1;
      j = std::min(j + 1, s.size());
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t j = i + (c == '-' ? 1 : 0);
      size_t digits_from = j;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      bool plain = j == s.size() || (s[j] != '.' && s[j] != 'e' && s[j] != 'E');
      out.append(s.substr(i, j - i));
      if (plain && TooWide(s.substr(digits_from, j - digits_from), c == '-')) out += ".0";
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

simdjson::simdjson_result<dom::element> Parse(ReaderState& st, std::string_view text) {
  st.padded.assign(text);
  st.padded.append(simdjson::SIMDJSON_PADDING, '\0');
  return st.parser.parse(st.padded.data(), text.size(), false);
}

}  // namespace

Result<Value> Read(std::string_view text, const ReadOptions& options) {
  ReaderState& st = State();
  auto r = Parse(st, text);
  // Two rare repairs, each at most once: bytes that are not UTF-8, then integers wider than
  // 64 bits; each leaves well-formed texts as they were.
  std::string repaired;
  if (r.error() == simdjson::UTF8_ERROR) {
    repaired = SanitizeUtf8(text);
    r = Parse(st, repaired);
  }
  if (r.error() == simdjson::NUMBER_ERROR) {
    repaired = WidenBigIntegers(repaired.empty() ? text : std::string_view(repaired));
    r = Parse(st, repaired);
  }
  Error err;
  Value v;
  if (r.error()) {
    err = format::Errorf("%w: %s", kErrSyntax, simdjson::error_message(r.error()));
  } else {
    v = Convert(r.value_unsafe(), options);
  }
  if (st.padded.capacity() > kKeepBytes) {
    std::string().swap(st.padded);
    st.parser = dom::parser();
  }
  if (err) return err;
  return v;
}

}  // namespace qx::json
