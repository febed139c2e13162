#include "compiler/src/compiler/value.h"

#include "compiler/src/compiler/yaml_writer.h"

namespace qx::compiler {

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

Value Value::Int(int64_t i) {
  Value v;
  v.kind_ = Kind::kInt;
  v.int_ = i;
  return v;
}

Value Value::Float(double d) {
  Value v;
  v.kind_ = Kind::kFloat;
  v.float_ = d;
  return v;
}

Value Value::String(std::string_view s) {
  Value v;
  v.kind_ = Kind::kString;
  v.string_ = std::string(s);
  return v;
}

Value Value::List() {
  Value v;
  v.kind_ = Kind::kList;
  return v;
}

Value Value::Map() {
  Value v;
  v.kind_ = Kind::kMap;
  return v;
}

Value Value::DataMap() {
  Value v = Map();
  v.data_keys_ = true;
  return v;
}

// Reserved before the first entry goes in: a vector's first append takes its slow path (made
// for moving old entries over), while the one reservation a small map needs is cheaper.
Value Value::MapOf(std::string key, Value value) {
  Value v = Map();
  v.entries_.reserve(1);
  v.entries_.emplace_back(std::move(key), std::move(value));
  return v;
}

void Value::Set(std::string key, Value value) {
  if (Value* existing = Find(key)) {
    *existing = std::move(value);
    return;
  }
  if (entries_.empty()) entries_.reserve(4);
  entries_.emplace_back(std::move(key), std::move(value));
}

Value* Value::Find(std::string_view key) {
  for (Entry& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return bool_ == other.bool_;
    case Kind::kInt:
      return int_ == other.int_;
    case Kind::kFloat:
      return float_ == other.float_;
    case Kind::kString:
      return string_ == other.string_;
    case Kind::kList:
      return list_ == other.list_;
    case Kind::kMap:
      return entries_ == other.entries_;
  }
  return false;
}

namespace {

void AppendFlow(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
    case Value::Kind::kBool:
    case Value::Kind::kInt:
    case Value::Kind::kFloat:
      AppendScalar(out, v);
      break;
    case Value::Kind::kString:
      out.push_back('\'');
      for (const char c : v.string()) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
      }
      out.push_back('\'');
      break;
    case Value::Kind::kList:
      out.push_back('[');
      for (size_t i = 0; i < v.list().size(); ++i) {
        if (i > 0) out += ", ";
        AppendFlow(out, v.list()[i]);
      }
      out.push_back(']');
      break;
    case Value::Kind::kMap:
      out.push_back('{');
      for (size_t i = 0; i < v.entries().size(); ++i) {
        if (i > 0) out += ", ";
        out += v.entries()[i].first;
        out += ": ";
        AppendFlow(out, v.entries()[i].second);
      }
      out.push_back('}');
      break;
  }
}

}  // namespace

std::string FlowText(const Value& v) {
  std::string out;
  AppendFlow(out, v);
  return out;
}

}  // namespace qx::compiler
