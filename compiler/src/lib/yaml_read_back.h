// Tests' view of the compiler's YAML as the host sees it: the text read back by the system's
// YAML reader, as compiler values, and what a compiled value should come back as.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compiler/src/compiler/value.h"
#include "compiler/src/lexer/utf8.h"
#include "framework/lib/conftree/yaml/decode.h"

namespace qx::compiler {

inline Value FromAny(const conftree::parse::Any& a) {
  using Any = conftree::parse::Any;
  switch (a.kind()) {
    case Any::Kind::kNull:
      return Value();
    case Any::Kind::kBool:
      return Value::Bool(*a.AsBool());
    case Any::Kind::kInt:
      return Value::Int(*a.AsInt());
    case Any::Kind::kFloat:
      return Value::Float(*a.AsFloat());
    case Any::Kind::kString:
      return Value::String(*a.AsString());
    case Any::Kind::kList: {
      Value v = Value::List();
      for (const Any& item : *a.AsList()) v.Append(FromAny(item));
      return v;
    }
    case Any::Kind::kMap: {
      Value v = Value::Map();
      for (const auto& [key, item] : a.AsMap()->entries()) v.Set(key, FromAny(item));
      return v;
    }
    default:
      return Value::String("<unexpected " + std::string(a.KindName()) + ">");
  }
}

// `yaml` decoded by the system's reader, or a string holding the reader's error.
inline Value ReadBack(std::string_view yaml) {
  auto read = conftree::yaml::Decode(yaml);
  if (!read.has_value())
    return Value::String("<unreadable: " + std::string(read.error().Message()) + ">");
  return FromAny(*read);
}

// What a reader makes of a text with malformed UTF-8: each such byte, written as \xNN, comes
// back as the character U+00NN.
inline std::string AsRead(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      const auto b = static_cast<uint8_t>(s[i]);
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// `v` as it should come back from the reader.
inline Value AsReadBack(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString:
      return Value::String(AsRead(v.string()));
    case Value::Kind::kList: {
      Value out = Value::List();
      for (const Value& item : v.list()) out.Append(AsReadBack(item));
      return out;
    }
    case Value::Kind::kMap: {
      Value out = Value::Map();
      for (const auto& [key, item] : v.entries()) out.Set(AsRead(key), AsReadBack(item));
      return out;
    }
    default:
      return v;
  }
}

}  // namespace qx::compiler
