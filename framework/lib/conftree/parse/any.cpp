#include "framework/lib/conftree/parse/any.h"

#include <charconv>
#include <functional>

namespace qx::conftree::parse {

// Slots hold a position plus one (0: free). Their number is a power of two and at least
// twice the number of entries, so probe runs stay short.
struct AnyMap::Index {
  std::vector<size_t> slots;
};

namespace {

size_t HashKey(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

AnyMap::AnyMap(std::initializer_list<Entry> entries) {
  for (const Entry& e : entries) Set(e.first, e.second);
}

AnyMap::AnyMap(const AnyMap& other)
    : entries_(other.entries_), index_(other.index_ ? new Index(*other.index_) : nullptr) {}

AnyMap& AnyMap::operator=(const AnyMap& other) {
  if (this != &other) {
    AnyMap copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void AnyMap::IndexDeleter::operator()(Index* index) const { delete index; }

void AnyMap::BuildIndex() {
  size_t cap = 16;
  while (cap < 2 * entries_.size()) cap *= 2;
  if (!index_) index_.reset(new Index);
  std::vector<size_t>& slots = index_->slots;
  slots.assign(cap, 0);
  const size_t mask = cap - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t h = HashKey(entries_[i].first) & mask;
    while (slots[h] != 0) h = (h + 1) & mask;
    slots[h] = i + 1;
  }
}

ptrdiff_t AnyMap::Position(std::string_view key) const {
  if (!index_) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == key) return static_cast<ptrdiff_t>(i);
    }
    return -1;
  }
  const std::vector<size_t>& slots = index_->slots;
  const size_t mask = slots.size() - 1;
  for (size_t h = HashKey(key) & mask; slots[h] != 0; h = (h + 1) & mask) {
    if (entries_[slots[h] - 1].first == key) return static_cast<ptrdiff_t>(slots[h] - 1);
  }
  return -1;
}

void AnyMap::Set(std::string key, Any value) { Store(key, value); }

void AnyMap::Set(Entry&& entry) { Store(entry.first, entry.second); }

void AnyMap::Store(std::string& key, Any& value) {
  if (!index_) {
    for (Entry& e : entries_) {
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (entries_.size() > kIndexFrom) BuildIndex();
    return;
  }
  std::vector<size_t>& slots = index_->slots;
  const size_t mask = slots.size() - 1;
  size_t h = HashKey(key) & mask;
  for (; slots[h] != 0; h = (h + 1) & mask) {
    Entry& e = entries_[slots[h] - 1];
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
  slots[h] = entries_.size();
  if (2 * entries_.size() > slots.size()) BuildIndex();
}

const Any* AnyMap::Find(std::string_view key) const {
  const ptrdiff_t i = Position(key);
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

Any* AnyMap::Find(std::string_view key) {
  const ptrdiff_t i = Position(key);
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

bool AnyMap::Erase(std::string_view key) {
  const ptrdiff_t i = Position(key);
  if (i < 0) return false;
  entries_.erase(entries_.begin() + i);
  // Later entries moved down: the positions are rebuilt (or dropped for a small map).
  if (entries_.size() > kIndexFrom) {
    BuildIndex();
  } else {
    index_.reset();
  }
  return true;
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
