#include "platform/value/value.h"

#include <algorithm>
#include <new>

namespace qx::value {

namespace detail {

// An immutable text block: header and bytes in one allocation.
struct StrRep : Shared {
  size_t size;
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

namespace {

StrRep* NewStr(std::string_view s) {
  void* mem = ::operator new(sizeof(StrRep) + s.size());
  StrRep* r = new (mem) StrRep();
  r->size = s.size();
  if (!s.empty()) std::memcpy(r->data(), s.data(), s.size());
  return r;
}

const std::vector<Value>& EmptyItems() {
  static const std::vector<Value> kEmpty;
  return kEmpty;
}
const std::vector<MapEntry>& EmptyEntries() {
  static const std::vector<MapEntry> kEmpty;
  return kEmpty;
}

bool KeyLess(const MapEntry& e, std::string_view key) { return std::string_view(e.key) < key; }

}  // namespace

namespace {

// Lists and maps whose last handle went away while another one is being freed on this
// thread. Freeing them from a loop instead of from their parent's destructor keeps deeply
// nested documents from using stack in proportion to their depth.
thread_local std::vector<std::pair<Kind, Shared*>>* tl_pending = nullptr;

void DeleteContainer(Kind kind, Shared* s) {
  if (kind == Kind::kList) {
    delete static_cast<ListRep*>(s);
  } else {
    delete static_cast<MapRep*>(s);
  }
}

}  // namespace

void Destroy(Kind kind, Shared* s) noexcept {
  if (kind == Kind::kString || kind == Kind::kBytes) {
    StrRep* r = static_cast<StrRep*>(s);
    r->~StrRep();
    ::operator delete(r);
    return;
  }
  if (kind != Kind::kList && kind != Kind::kMap) return;
  if (tl_pending != nullptr) {
    tl_pending->emplace_back(kind, s);
    return;
  }
  std::vector<std::pair<Kind, Shared*>> pending;
  tl_pending = &pending;
  DeleteContainer(kind, s);
  while (!pending.empty()) {
    auto [k, p] = pending.back();
    pending.pop_back();
    DeleteContainer(k, p);
  }
  tl_pending = nullptr;
}

}  // namespace detail

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "<nil>";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int64";
    case Kind::kUint:
      return "uint64";
    case Kind::kDouble:
      return "float64";
    case Kind::kString:
      return "string";
    case Kind::kBytes:
      return "bytes";
    case Kind::kList:
      return "list";
    case Kind::kMap:
      return "map";
  }
  return "unknown";
}

// ---- Value

void Value::InitText(Kind k, std::string_view s) {
  Init(k);
  if (s.size() <= kInlineMax) {
    raw_[1] = static_cast<unsigned char>(s.size());
    if (!s.empty()) std::memcpy(raw_ + 2, s.data(), s.size());
  } else {
    raw_[1] = kHeapText;
    SetWord(detail::NewStr(s));
  }
}

Value Value::Document(Map m) noexcept {
  Value v(std::move(m));
  v.raw_[kMarkAt] = kMarked;
  return v;
}

Value Value::TimeText(std::string_view rfc3339) {
  Value v;
  v.Init(Kind::kString);
  v.raw_[1] = kHeapText;
  v.raw_[kMarkAt] = kMarked;
  v.SetWord(detail::NewStr(rfc3339));
  return v;
}

Value::Value(List l) noexcept {
  Init(Kind::kList);
  SetWord(l.rep_);
  l.rep_ = nullptr;
}

Value::Value(Map m) noexcept {
  Init(Kind::kMap);
  SetWord(m.rep_);
  m.rep_ = nullptr;
}

std::string_view Value::AsString() const noexcept {
  Kind k = kind();
  if (k != Kind::kString && k != Kind::kBytes) return {};
  if (raw_[1] == kHeapText) {
    auto* r = Word<detail::StrRep*>();
    return {r->data(), r->size};
  }
  return {reinterpret_cast<const char*>(raw_ + 2), raw_[1]};
}

List Value::AsList() const {
  if (kind() != Kind::kList) return List();
  detail::ListRep* r = ListPtr();
  r->refs.fetch_add(1, std::memory_order_relaxed);
  return List(r);
}

Map Value::AsMap() const {
  if (kind() != Kind::kMap) return Map();
  detail::MapRep* r = MapPtr();
  r->refs.fetch_add(1, std::memory_order_relaxed);
  return Map(r);
}

const std::vector<Value>& Value::Items() const noexcept {
  return kind() == Kind::kList ? ListPtr()->items : detail::EmptyItems();
}

const std::vector<MapEntry>& Value::Entries() const noexcept {
  return kind() == Kind::kMap ? MapPtr()->entries : detail::EmptyEntries();
}

const Value* Value::Find(std::string_view key) const noexcept {
  if (kind() != Kind::kMap) return nullptr;
  const auto& es = MapPtr()->entries;
  auto it = std::lower_bound(es.begin(), es.end(), key, detail::KeyLess);
  return it != es.end() && it->key == key ? &it->value : nullptr;
}

size_t Value::Size() const noexcept {
  switch (kind()) {
    case Kind::kList:
      return ListPtr()->items.size();
    case Kind::kMap:
      return MapPtr()->entries.size();
    case Kind::kString:
    case Kind::kBytes:
      return AsString().size();
    default:
      return 0;
  }
}

Value Value::Clone() const {
  switch (kind()) {
    case Kind::kList:
      return Value(AsList().Clone());
    case Kind::kMap: {
      Value copy(AsMap().Clone());
      copy.raw_[kMarkAt] = raw_[kMarkAt];
      return copy;
    }
    default:
      return *this;
  }
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return a.AsBool() == b.AsBool();
    case Kind::kInt:
      return a.AsInt() == b.AsInt();
    case Kind::kUint:
      return a.AsUint() == b.AsUint();
    case Kind::kDouble:
      return a.AsDouble() == b.AsDouble();
    case Kind::kString:
    case Kind::kBytes:
      return a.AsString() == b.AsString();
    case Kind::kList: {
      if (a.ListPtr() == b.ListPtr()) return true;
      const auto& x = a.ListPtr()->items;
      const auto& y = b.ListPtr()->items;
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
    }
    case Kind::kMap: {
      if (a.MapPtr() == b.MapPtr()) return true;
      const auto& x = a.MapPtr()->entries;
      const auto& y = b.MapPtr()->entries;
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (x[i].key != y[i].key || !(x[i].value == y[i].value)) return false;
      }
      return true;
    }
  }
  return false;
}

// ---- List

List::List() : rep_(new detail::ListRep()) {}
List::List(std::initializer_list<Value> items) : rep_(new detail::ListRep()) {
  rep_->items.assign(items.begin(), items.end());
}
List::List(std::vector<Value> items) : rep_(new detail::ListRep()) {
  rep_->items = std::move(items);
}

List& List::operator=(const List& o) noexcept {
  List tmp(o);
  std::swap(rep_, tmp.rep_);
  return *this;
}
List& List::operator=(List&& o) noexcept {
  if (this != &o) {
    List tmp(std::move(o));
    std::swap(rep_, tmp.rep_);
  }
  return *this;
}

List List::Clone() const {
  List out;
  out.rep_->items.reserve(rep_->items.size());
  for (const Value& v : rep_->items) out.rep_->items.push_back(v.Clone());
  return out;
}

// ---- Map

Map::Map() : rep_(new detail::MapRep()) {}
Map::Map(std::initializer_list<MapEntry> entries)
    : Map(FromEntries(std::vector<MapEntry>(entries.begin(), entries.end()))) {}

Map& Map::operator=(const Map& o) noexcept {
  Map tmp(o);
  std::swap(rep_, tmp.rep_);
  return *this;
}
Map& Map::operator=(Map&& o) noexcept {
  if (this != &o) {
    Map tmp(std::move(o));
    std::swap(rep_, tmp.rep_);
  }
  return *this;
}

namespace {

bool StrictlySorted(std::span<const MapEntry> es) {
  for (size_t i = 1; i < es.size(); ++i) {
    if (!(es[i - 1].key < es[i].key)) return false;
  }
  return true;
}

}  // namespace

Map Map::FromEntries(std::vector<MapEntry> entries) {
  // Documents often arrive sorted already; then the vector is adopted as it is.
  if (StrictlySorted(entries)) {
    Map m;
    m.rep_->entries = std::move(entries);
    return m;
  }
  return FromEntries(std::span<MapEntry>(entries));
}

Map Map::FromEntries(std::span<MapEntry> entries) {
  Map m;
  auto& out = m.rep_->entries;
  const size_t n = entries.size();
  if (StrictlySorted(entries)) {
    out.assign(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    return m;
  }
  // Sort positions rather than entries (moving texts around costs more than comparing them);
  // a stable order puts the last of equal keys last.
  uint32_t small[64];
  std::vector<uint32_t> large;
  uint32_t* idx = small;
  if (n > 64) {
    large.resize(n);
    idx = large.data();
  }
  for (size_t i = 0; i < n; ++i) idx[i] = static_cast<uint32_t>(i);
  auto less = [&](uint32_t a, uint32_t b) { return entries[a].key < entries[b].key; };
  if (n <= 64) {
    for (size_t i = 1; i < n; ++i) {
      uint32_t v = idx[i];
      size_t j = i;
      for (; j > 0 && less(v, idx[j - 1]); --j) idx[j] = idx[j - 1];
      idx[j] = v;
    }
  } else {
    std::stable_sort(idx, idx + n, less);
  }
  size_t unique = 0;
  for (size_t k = 0; k < n; ++k) {
    if (k + 1 == n || entries[idx[k + 1]].key != entries[idx[k]].key) ++unique;
  }
  out.reserve(unique);
  for (size_t k = 0; k < n; ++k) {
    if (k + 1 < n && entries[idx[k + 1]].key == entries[idx[k]].key) continue;
    out.push_back(std::move(entries[idx[k]]));
  }
  return m;
}

const Value* Map::Find(std::string_view key) const {
  const auto& es = rep_->entries;
  auto it = std::lower_bound(es.begin(), es.end(), key, detail::KeyLess);
  return it != es.end() && it->key == key ? &it->value : nullptr;
}

Value* Map::Find(std::string_view key) {
  auto& es = rep_->entries;
  auto it = std::lower_bound(es.begin(), es.end(), key, detail::KeyLess);
  return it != es.end() && it->key == key ? &it->value : nullptr;
}

Value Map::Put(std::string_view key, Value v) {
  auto& es = rep_->entries;
  auto it = std::lower_bound(es.begin(), es.end(), key, detail::KeyLess);
  if (it != es.end() && it->key == key) {
    it->value.Swap(v);
    return v;
  }
  es.insert(it, MapEntry{std::string(key), std::move(v)});
  return Value();
}

Value& Map::operator[](std::string_view key) {
  auto& es = rep_->entries;
  auto it = std::lower_bound(es.begin(), es.end(), key, detail::KeyLess);
  if (it != es.end() && it->key == key) return it->value;
  return es.insert(it, MapEntry{std::string(key), Value()})->value;
}

bool Map::Erase(std::string_view key, Value* old) {
  auto& es = rep_->entries;
  auto it = std::lower_bound(es.begin(), es.end(), key, detail::KeyLess);
  if (it == es.end() || it->key != key) return false;
  if (old) *old = std::move(it->value);
  es.erase(it);
  return true;
}

Map Map::Clone() const {
  Map out;
  out.rep_->entries.reserve(rep_->entries.size());
  for (const MapEntry& e : rep_->entries) out.rep_->entries.push_back({e.key, e.value.Clone()});
  return out;
}

}  // namespace qx::value
