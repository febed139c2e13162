#include "framework/lib/conftree/parse/any.h"

#include <charconv>

namespace qx::conftree::parse {

AnyMap::AnyMap(std::initializer_list<Entry> entries) {
  for (const Entry& e : entries) Set(e.first, e.second);
}

void AnyMap::Set(std::string key, Any value) {
  if (Any* found = Find(key)) {
    *found = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const Any* AnyMap::Find(std::string_view key) const {
  for (const Entry& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

Any* AnyMap::Find(std::string_view key) {
  for (Entry& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

bool AnyMap::Erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

bool operator==(const AnyMap& a, const AnyMap& b) {
  // Order-insensitive: two maps are equal when they hold the same keys with equal values.
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a.entries_) {
    const Any* other = b.Find(k);
    if (other == nullptr || !(*other == v)) return false;
  }
  return true;
}

Any::Any(Tree t) {
  if (t) v_ = std::move(t);
}

std::string_view Any::KindName() const {
  static constexpr std::string_view kNames[] = {"null",   "bool",     "int",  "uint", "float",
                                                "string", "duration", "list", "map",  "tree"};
  return kNames[v_.index()];
}

namespace {

void Append(std::string& out, const Any& v) {
  switch (v.kind()) {
    case Any::Kind::kNull:
      out += "<nil>";
      break;
    case Any::Kind::kBool:
      out += *v.AsBool() ? "true" : "false";
      break;
    case Any::Kind::kInt:
      out += std::to_string(*v.AsInt());
      break;
    case Any::Kind::kUint:
      out += std::to_string(*v.AsUint());
      break;
    case Any::Kind::kFloat: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof(buf), *v.AsFloat());
      out.append(buf, r.ptr);
      break;
    }
    case Any::Kind::kString:
      out += *v.AsString();
      break;
    case Any::Kind::kDuration:
      out += std::to_string(v.AsDuration()->count()) + "ns";
      break;
    case Any::Kind::kList: {
      out += '[';
      bool first = true;
      for (const Any& e : *v.AsList()) {
        if (!first) out += ' ';
        first = false;
        Append(out, e);
      }
      out += ']';
      break;
    }
    case Any::Kind::kMap: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : *v.AsMap()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        Append(out, e);
      }
      out += ']';
      break;
    }
    case Any::Kind::kTree:
      out += "<tree>";
      break;
  }
}

}  // namespace

std::string Any::DebugString() const {
  std::string out;
  Append(out, *this);
  return out;
}

}  // namespace qx::conftree::parse
