#include "framework/core/util/mapstr.h"

#include <charconv>
#include <optional>
#include <vector>

#include "framework/core/errors/errors.h"
#include "platform/format/format.h"
#include "platform/json/json.h"

namespace qx::util {

using value::List;
using value::Map;
using value::MapEntry;
using value::Value;

const Error kErrKeyNotFound = NewError("key not found");

namespace {

constexpr size_t kNpos = std::string_view::npos;

Error NotFound(std::string_view key) { return errors::Wrapf(kErrKeyNotFound, "key=%v", key); }

Error NotAMap(std::string_view key, const Value& v) {
  return errors::Wrapf(errors::Errorf("expected map but type is %T", v), "key=%v", key);
}

// A list index as paths write it: decimal, no sign, no leading zeros.
std::optional<size_t> CanonicalIndex(std::string_view seg) {
  if (seg.empty() || seg.size() > 19 || (seg.size() > 1 && seg[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(seg.data(), seg.data() + seg.size(), n);
  if (ec != std::errc() || ptr != seg.data() + seg.size()) return std::nullopt;
  return static_cast<size_t>(n);
}

// A list index as a decimal integer reader takes it: an optional sign, leading zeros.
std::optional<int64_t> LooseIndex(std::string_view seg) {
  bool negative = false;
  if (!seg.empty() && (seg[0] == '+' || seg[0] == '-')) {
    negative = seg[0] == '-';
    seg.remove_prefix(1);
  }
  if (seg.empty() || seg[0] == '+' || seg[0] == '-') return std::nullopt;
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(seg.data(), seg.data() + seg.size(), n);
  if (ec != std::errc() || ptr != seg.data() + seg.size()) return std::nullopt;
  return negative ? -n : n;
}

const Value* Child(const Value& c, std::string_view seg) {
  if (c.is_map()) return c.Find(seg);
  if (c.is_list()) {
    std::optional<size_t> i = CanonicalIndex(seg);
    if (i && *i < c.Items().size()) return &c.Items()[*i];
  }
  return nullptr;
}

// The container that holds the last segment of a path, for writes: a map or a list, shared
// with the document.
struct Holder {
  Map map;
  std::optional<List> list;

  Value* Find(std::string_view seg) {
    if (!list) return map.Find(seg);
    std::optional<size_t> i = CanonicalIndex(seg);
    if (!i || *i >= list->size()) return nullptr;
    return &list->items()[*i];
  }
  // Steps into the container held by v; false when v holds neither a map nor a list.
  bool Enter(const Value& v) {
    if (v.is_map()) {
      map = v.AsMap();
      list.reset();
      return true;
    }
    if (v.is_list()) {
      list = v.AsList();
      return true;
    }
    return false;
  }
};

// Resolves every segment of path but the last into h, making missing maps when `create`.
// On success *last is the last segment.
Error WalkForWrite(const Map& top, std::string_view path, bool create, Holder* h,
                   std::string_view* last) {
  h->map = top;
  h->list.reset();
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    if (dot == kNpos) {
      *last = path.substr(start);
      return Error();
    }
    std::string_view seg = path.substr(start, dot - start);
    std::string_view prefix = path.substr(0, dot);
    Value* child = h->Find(seg);
    if (child == nullptr) {
      // Only a map can grow a missing entry; an element missing from a list cannot be made
      // without changing the list's other positions.
      if (!create || h->list) return NotFound(prefix);
      // A level the document makes is a document itself.
      Map fresh;
      h->map.Put(seg, Value::Document(fresh));
      h->map = fresh;
    } else if (!h->Enter(*child)) {
      return NotAMap(prefix, *child);
    }
    start = dot + 1;
  }
}

void FlattenInto(const std::vector<MapEntry>& entries, std::string& prefix, bool top,
                 std::vector<MapEntry>& out) {
  for (const MapEntry& e : entries) {
    size_t len = prefix.size();
    if (!top) prefix += '.';
    prefix += e.key;
    if (e.value.is_map()) {
      FlattenInto(e.value.Entries(), prefix, false, out);
    } else {
      out.push_back({prefix, e.value});
    }
    prefix.resize(len);
  }
}

void DeepUpdateMap(Map& dst, const Map& src) {
  for (const MapEntry& e : src) {
    if (e.value.is_map()) {
      Value* d = dst.Find(e.key);
      if (d != nullptr && d->is_map()) {
        Map inner = d->AsMap();
        DeepUpdateMap(inner, e.value.AsMap());
        continue;
      }
    }
    dst.Put(e.key, e.value);
  }
}

std::string JSONText(const Map& m, std::string_view indent) {
  Result<std::string> text =
      indent.empty() ? json::Write(Value(m)) : json::WriteIndent(Value(m), "", indent);
  if (!text) return format::Sprintf("Not valid json: %v", text.error());
  return std::move(text).value();
}

}  // namespace

Result<MapStr> MapStr::FromJSON(std::string_view text) {
  json::ReadOptions opts;
  opts.exact_integers = true;
  QX_ASSIGN_OR_RETURN(Value v, json::Read(text, opts));
  if (!v.is_map()) return errors::Errorf("expected a JSON object but type is %T", v);
  return MapStr(v.AsMap());
}

Result<Value> MapStr::GetValue(std::string_view path) const {
  if (const Value* v = map_.Find(path)) return *v;
  const Value* cur = nullptr;  // the top-level map
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    std::string_view seg = path.substr(start, dot == kNpos ? kNpos : dot - start);
    const Value* child = cur ? Child(*cur, seg) : map_.Find(seg);
    if (dot == kNpos) {
      if (child == nullptr) return NotFound(path);
      return *child;
    }
    std::string_view prefix = path.substr(0, dot);
    if (child == nullptr) return NotFound(prefix);
    if (!child->is_map() && !child->is_list()) return NotAMap(prefix, *child);
    cur = child;
    start = dot + 1;
  }
}

Result<Value> MapStr::Put(std::string_view path, Value v) {
  if (Value* e = map_.Find(path)) {
    Value old = std::move(*e);
    *e = std::move(v);
    return old;
  }
  Holder h;
  std::string_view last;
  QX_RETURN_IF_ERROR(WalkForWrite(map_, path, true, &h, &last));
  if (!h.list) return h.map.Put(last, std::move(v));
  Value* e = h.Find(last);
  if (e == nullptr) return NotFound(path);
  Value old = std::move(*e);
  *e = std::move(v);
  return old;
}

Error MapStr::Delete(std::string_view path) {
  if (map_.Erase(path)) return Error();
  Holder h;
  std::string_view last;
  QX_RETURN_IF_ERROR(WalkForWrite(map_, path, false, &h, &last));
  if (!h.list) {
    if (!h.map.Erase(last)) return NotFound(path);
    return Error();
  }
  std::optional<size_t> i = CanonicalIndex(last);
  if (!i || *i >= h.list->size()) return NotFound(path);
  h.list->items().erase(h.list->items().begin() + static_cast<ptrdiff_t>(*i));
  return Error();
}

Result<bool> MapStr::HasKey(std::string_view path) const {
  if (map_.Contains(path)) return true;
  const Value* cur = nullptr;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    std::string_view seg = path.substr(start, dot == kNpos ? kNpos : dot - start);
    const Value* child = cur ? Child(*cur, seg) : map_.Find(seg);
    if (dot == kNpos) return child != nullptr;
    std::string_view prefix = path.substr(0, dot);
    if (child == nullptr) return NotFound(prefix);
    if (!child->is_map() && !child->is_list()) return NotAMap(prefix, *child);
    cur = child;
    start = dot + 1;
  }
}

bool MapStr::SafetyHasKey(std::string_view path) const {
  Result<bool> r = HasKey(path);
  return r.has_value() && *r;
}

std::optional<Value> MapStr::PeekValue(std::string_view path) const {
  if (const Value* v = map_.Find(path)) return *v;
  if (path.find('.') == kNpos) return std::nullopt;
  const Value* cur = nullptr;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    std::string_view seg = path.substr(start, dot == kNpos ? kNpos : dot - start);
    const Value* child = nullptr;
    if (cur == nullptr) {
      child = map_.Find(seg);
    } else if (cur->is_map()) {
      child = cur->Find(seg);
    } else if (cur->is_list()) {
      std::optional<int64_t> i = LooseIndex(seg);
      if (i && *i >= 0 && static_cast<uint64_t>(*i) < cur->Items().size()) {
        child = &cur->Items()[static_cast<size_t>(*i)];
      }
    }
    if (child == nullptr) return std::nullopt;
    if (dot == kNpos) return *child;
    cur = child;
    start = dot + 1;
  }
}

Error MapStr::CopyFieldsTo(MapStr& target, std::string_view path) const {
  QX_ASSIGN_OR_RETURN(Value v, GetValue(path));
  return target.Put(path, std::move(v)).error();
}

MapStr MapStr::Clone() const { return MapStr(map_.Clone()); }

MapStr MapStr::Flatten() const {
  std::vector<MapEntry> out;
  std::string prefix;
  FlattenInto(map_.entries(), prefix, true, out);
  return MapStr(Map::FromEntries(std::move(out)));
}

bool MapStr::Equals(const MapStr& other) const {
  MapStr a = Flatten();
  MapStr b = other.Flatten();
  if (a.size() != b.size()) return false;
  static const Value kNull;
  for (const MapEntry& e : a.map_) {
    const Value* o = b.map_.Find(e.key);
    if (!(e.value == (o ? *o : kNull))) return false;
  }
  return true;
}

void MapStr::Update(const MapStr& other) {
  for (const MapEntry& e : other.map_) map_.Put(e.key, e.value);
}

void MapStr::DeepUpdate(const MapStr& other) { DeepUpdateMap(map_, other.map_); }

void MapStr::Merge(const Map& plain) {
  for (const MapEntry& e : plain) {
    // A failing entry is skipped; the others still go in.
    (void)Put(e.key, e.value);
  }
}

MapStr MapStr::RemoveNilItems() const {
  std::vector<MapEntry> out;
  for (const MapEntry& e : map_) {
    if (!e.value.is_null()) out.push_back(e);
  }
  return MapStr(Map::FromEntries(std::move(out)));
}

std::string MapStr::String() const { return JSONText(map_, ""); }

std::string MapStr::StringToPrint() const { return JSONText(map_, "  "); }

void QxFormat(std::string& out, const MapStr& m, const format::Spec&) { out += m.String(); }

}  // namespace qx::util
