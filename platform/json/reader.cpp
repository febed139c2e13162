#include <simdjson.h>

#include <algorithm>
#include <vector>

#include "platform/base/hex.h"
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

struct Frame {
  // Opens e; the buffers keep their capacity from earlier documents.
  void Open(dom::element e) {
    is_object = e.type() == dom::element_type::OBJECT;
    items.clear();
    entries.clear();
    if (is_object) {
      dom::object o = e.get_object().value_unsafe();
      oit = o.begin();
      oend = o.end();
    } else {
      dom::array a = e.get_array().value_unsafe();
      ait = a.begin();
      aend = a.end();
    }
  }
  // The finished list or map, in storage of exactly its size.
  Value Close() {
    if (is_object) {
      Value v(Map::FromEntries(std::span<MapEntry>(entries)));
      entries.clear();
      return v;
    }
    Value v(List(std::vector<Value>(std::make_move_iterator(items.begin()),
                                    std::make_move_iterator(items.end()))));
    items.clear();
    return v;
  }
  bool is_object = false;
  dom::array::iterator ait, aend;
  dom::object::iterator oit, oend;
  std::vector<Value> items;
  std::vector<MapEntry> entries;
  std::string_view key;  // the name the open child will be stored under
};

// A parser, a padded copy of the input and the conversion's frames per thread: simdjson
// needs readable padding past the text, and reused buffers make later documents cheaper.
struct ReaderState {
  dom::parser parser;
  std::string padded;
  std::vector<Frame> frames;  // frames[0, depth) are open; the rest wait for reuse
};

// Buffers grown past this by one large document are given back after it.
constexpr size_t kKeepBytes = 1 << 20;

ReaderState& State() {
  thread_local ReaderState state;
  return state;
}

// Converts with an explicit stack of frames, so deep documents stay off the (small) task
// stacks.
Value Convert(std::vector<Frame>& frames, dom::element root, const ReadOptions& options) {
  if (!IsContainer(root)) return Scalar(root, options);
  size_t depth = 0;
  auto open = [&](dom::element e) {
    if (depth == frames.size()) frames.emplace_back();
    frames[depth++].Open(e);
  };
  open(root);
  Value done;
  while (depth > 0) {
    Frame& f = frames[depth - 1];
    dom::element child;
    bool closed = false;
    if (f.is_object) {
      if (f.oit == f.oend) {
        closed = true;
      } else {
        f.key = f.oit.key();
        child = f.oit.value();
        ++f.oit;
      }
    } else {
      if (f.ait == f.aend) {
        closed = true;
      } else {
        child = *f.ait;
        ++f.ait;
      }
    }
    if (closed) {
      done = f.Close();
      if (--depth == 0) return done;
    } else if (IsContainer(child)) {
      open(child);  // may move the frames: f is not used again
      continue;
    } else {
      done = Scalar(child, options);
    }
    // Hand the finished value to the innermost open container.
    Frame& parent = frames[depth - 1];
    if (parent.is_object) {
      parent.entries.push_back(MapEntry{std::string(parent.key), std::move(done)});
    } else {
      parent.items.push_back(std::move(done));
    }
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

// The text with each escaped UTF-16 surrogate that has no partner ("\ud800" alone, a low
// half alone) written as the escape of U+FFFD. Such escapes are valid JSON (a truncated
// emoji, say), which the parser refuses; a pair stays as it is.
std::string RepairSurrogates(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_string = false;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (!in_string || c != '\\' || i + 1 >= s.size()) {
      if (c == '"') in_string = !in_string;
      out.push_back(c);
      ++i;
      continue;
    }
    if (s[i + 1] != 'u') {
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    const int64_t u = HexPrefix(s.substr(i + 2), 4);
    const bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
    if (high && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
      const int64_t next = HexPrefix(s.substr(i + 8), 4);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (u < 0) {  // not an escape: the parser says so
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    if (high || low) {
      out += "\\ufffd";
    } else {
      out.append(s.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

// True when the digits (no sign, no leading zeros) are more than 64 bits hold.
bool TooWide(std::string_view digits, bool negative) {
  std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when the text may hold the number "-0": a "-0" followed by neither a digit, a '.' nor
// an exponent (it may be inside a string; RepairNumbers tells them apart). Dates such as
// "2024-01-05" do not count, so the usual document is not copied for it.
bool MayHoldNegativeZero(std::string_view s) {
  for (size_t i = s.find("-0"); i != std::string_view::npos; i = s.find("-0", i + 2)) {
    if (i + 2 == s.size()) return true;
    char c = s[i + 2];
    if (!IsDigit(c) && c != '.' && c != 'e' && c != 'E') return true;
  }
  return false;
}

// The text with ".0" after each number outside strings that is an integer 64 bits cannot hold
// or the integer "-0", so that the former reads as the nearest float and the latter keeps its
// sign (the parser reads "-0" as the integer 0). Fractions and exponents are part of the
// number they follow and are left alone; a text without such numbers comes back unchanged.
std::string RepairNumbers(std::string_view s) {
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
    if (c == '-' || IsDigit(c)) {
      const bool negative = c == '-';
      size_t j = i + (negative ? 1 : 0);
      const size_t digits_from = j;
      while (j < s.size() && IsDigit(s[j])) ++j;
      const std::string_view digits = s.substr(digits_from, j - digits_from);
      bool integer = true;
      if (j < s.size() && s[j] == '.') {
        integer = false;
        ++j;
        while (j < s.size() && IsDigit(s[j])) ++j;
      }
      if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        integer = false;
        ++j;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        while (j < s.size() && IsDigit(s[j])) ++j;
      }
      out.append(s.substr(i, j - i));
      if (integer && (TooWide(digits, negative) || (negative && digits == "0"))) out += ".0";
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
  // Rare repairs, each at most once: the number "-0" (before parsing, as the parser would
  // read it as the integer 0), bytes that are not UTF-8, escaped surrogates without their
  // partner, then integers wider than 64 bits; each leaves the rest of the text as it was.
  std::string repaired;
  if (MayHoldNegativeZero(text)) repaired = RepairNumbers(text);
  auto current = [&] { return repaired.empty() ? text : std::string_view(repaired); };
  auto r = Parse(st, current());
  if (r.error() == simdjson::UTF8_ERROR) {
    repaired = SanitizeUtf8(current());
    r = Parse(st, repaired);
  }
  if (r.error() == simdjson::STRING_ERROR) {
    repaired = RepairSurrogates(current());
    r = Parse(st, repaired);
  }
  if (r.error() == simdjson::NUMBER_ERROR) {
    repaired = RepairNumbers(current());
    r = Parse(st, repaired);
  }
  Error err;
  Value v;
  if (r.error()) {
    err = format::Errorf("%w: %s", kErrSyntax, simdjson::error_message(r.error()));
  } else {
    v = Convert(st.frames, r.value_unsafe(), options);
  }
  if (st.padded.capacity() > kKeepBytes) {
    std::string().swap(st.padded);
    st.parser = dom::parser();
    st.frames.clear();
  }
  if (err) return err;
  return v;
}

}  // namespace qx::json
