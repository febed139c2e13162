#include "framework/core/conditions/config.h"

#include <algorithm>
#include <string_view>

#include "framework/core/errors/errors.h"
#include "platform/format/format.h"
#include "platform/json/json.h"

namespace qx::conditions {

using conftree::parse::Any;
using conftree::parse::AnyList;
using conftree::parse::AnyMap;
using value::Map;
using value::MapEntry;
using value::Value;

namespace {

// A Config is read from either plain form, a dynamic value or the configuration tree's Any,
// through the few questions below. An Any is read as it stands rather than converted whole:
// a list in it may be mostly gaps (an array assertion's element pads a list up to its
// position), which flattening skips at no cost.

bool IsNull(const Value& v) { return v.is_null(); }
// A tree in an Any reads as null, as FromAny has it.
bool IsNull(const Any& v) { return v.is_null() || v.AsTree() != nullptr; }
bool IsList(const Value& v) { return v.is_list(); }
bool IsList(const Any& v) { return v.AsList() != nullptr; }
const Value& AsValue(const Value& v) { return v; }
Value AsValue(const Any& v) { return FromAny(v); }

// Calls `each(key, member)` for a map's members in key order, or `each(position, element)`
// for a list's elements that are not null; false for any other value.
template <class Each>
bool ForEachMember(const Value& v, Each each) {
  if (v.is_map()) {
    for (const MapEntry& e : v.Entries()) each(std::string_view(e.key), e.value);
    return true;
  }
  if (!v.is_list()) return false;
  const auto& items = v.Items();
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_null()) each(std::string_view(std::to_string(i)), items[i]);
  }
  return true;
}

template <class Each>
bool ForEachMember(const Any& v, Each each) {
  if (const AnyMap* m = v.AsMap()) {
    // A condition's maps mostly hold one key, or keys in order: read as they stand.
    if (std::is_sorted(m->begin(), m->end(), [](const AnyMap::Entry& a, const AnyMap::Entry& b) {
          return a.first < b.first;
        })) {
      for (const AnyMap::Entry& e : *m) each(std::string_view(e.first), e.second);
      return true;
    }
    std::vector<const AnyMap::Entry*> sorted;
    sorted.reserve(m->size());
    for (const AnyMap::Entry& e : *m) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(),
              [](const AnyMap::Entry* a, const AnyMap::Entry* b) { return a->first < b->first; });
    for (const AnyMap::Entry* e : sorted) each(std::string_view(e->first), e->second);
    return true;
  }
  const AnyList* l = v.AsList();
  if (l == nullptr) return false;
  for (size_t k = 0; k < l->stored(); ++k) {
    if (!l->value(k).is_null()) each(std::string_view(std::to_string(l->position(k))), l->value(k));
  }
  return true;
}

// Every element of a list, nulls included, until `each` returns false.
template <class Each>
void ForEachItem(const Value& v, Each each) {
  for (const Value& e : v.Items()) {
    if (!each(e)) return;
  }
}
template <class Each>
void ForEachItem(const Any& v, Each each) {
  for (const Any& e : *v.AsList()) {
    if (!each(e)) return;
  }
}

template <class Plain>
void FlattenInto(std::string& key, const Plain& v, std::vector<MapEntry>& out) {
  const size_t len = key.size();
  const bool nested = ForEachMember(v, [&](std::string_view name, const Plain& member) {
    key += '.';
    key += name;
    FlattenInto(key, member, out);
    key.resize(len);
  });
  if (!nested) out.push_back({key, AsValue(v)});
}

Error KeyError(std::string_view key, const Error& err) {
  return format::Errorf("%s: %w", key, err);
}

Result<Map> PlainMap(std::string_view key, const Value& v) {
  if (!v.is_map()) return errors::Errorf("%s: wrong type, expect map", key);
  return v.AsMap();
}
Result<Map> PlainMap(std::string_view key, const Any& v) { return PlainMap(key, FromAny(v)); }

// Stops at the first element that is no text, number or bool (a gap among them).
template <class Plain>
Result<std::vector<std::string>> TextList(std::string_view key, const Plain& v) {
  if (!IsList(v)) return errors::Errorf("%s: wrong type, expect list of texts", key);
  std::vector<std::string> out;
  Error err;
  ForEachItem(v, [&](const Plain& item) {
    const Value& e = AsValue(item);
    if (e.is_string() || e.is_bytes()) {
      out.emplace_back(e.AsString());
    } else if (e.is_bool() || e.is_number()) {
      out.push_back(format::Sprintf("%v", e));
    } else {
      err = errors::Errorf("%s: wrong type %T in list of texts", key, e);
    }
    return !err;
  });
  if (err) return err;
  return out;
}

template <class Plain>
Error FlattenFields(const Plain& plain, value::Map& fields) {
  std::vector<MapEntry> flat;
  std::string key;
  const bool is_map =
      !IsList(plain) && ForEachMember(plain, [&](std::string_view name, const Plain& member) {
        key = name;
        FlattenInto(key, member, flat);
      });
  if (!is_map) return errors::New("wrong type, expect map");
  for (MapEntry& e : flat) fields.Put(e.key, std::move(e.value));
  return Error();
}

template <class Plain>
Result<Fields> FieldMap(std::string_view key, const Plain& v) {
  Fields f;
  if (Error err = f.Unpack(v)) return KeyError(key, err);
  return f;
}

template <class Plain>
Result<Config> Read(const Plain& plain);

template <class Plain>
Result<std::vector<Config>> ConfigList(std::string_view key, const Plain& v) {
  if (!IsList(v)) return errors::Errorf("%s: wrong type, expect list", key);
  std::vector<Config> out;
  Error err;
  ForEachItem(v, [&](const Plain& item) {
    Result<Config> c = Read(item);
    if (!c) {
      err = KeyError(format::Sprintf("%s.%d", key, static_cast<int64_t>(out.size())), c.error());
      return false;
    }
    out.push_back(std::move(*c));
    return true;
  });
  if (err) return err;
  return out;
}

// An absent list as null, a present one as a JSON array of its items written by `each`.
template <class T, class Each>
void AppendList(std::string& out, const HeapOptional<std::vector<T>>& l, Each each) {
  if (!l) {
    out += "null";
    return;
  }
  out += '[';
  for (size_t i = 0; i < l->size(); ++i) {
    if (i > 0) out += ',';
    each(out, (*l)[i]);
  }
  out += ']';
}

void AppendTexts(std::string& out, const HeapOptional<std::vector<std::string>>& l) {
  AppendList(out, l, [](std::string& o, const std::string& t) { json::AppendString(o, t); });
}

void AppendMap(std::string& out, const HeapOptional<Map>& m) {
  if (!m) {
    out += "null";
    return;
  }
  if (Error err = json::Append(out, Value(*m))) out += "{}";
}

void AppendFields(std::string& out, const HeapOptional<Fields>& f) { out += f ? "{}" : "null"; }

void AppendConfigs(std::string& out, const HeapOptional<std::vector<Config>>& l) {
  AppendList(out, l, [](std::string& o, const Config& c) { o += c.ToJSON(); });
}

}  // namespace

Value FromAny(const Any& any) {
  switch (any.kind()) {
    case Any::Kind::kNull:
    case Any::Kind::kTree:
      return Value();
    case Any::Kind::kBool:
      return Value(*any.AsBool());
    case Any::Kind::kInt:
      return Value(*any.AsInt());
    case Any::Kind::kUint:
      return Value(*any.AsUint());
    case Any::Kind::kFloat:
      return Value(*any.AsFloat());
    case Any::Kind::kString:
      return Value(*any.AsString());
    case Any::Kind::kDuration:
      return Value(static_cast<int64_t>(any.AsDuration()->count()));
    case Any::Kind::kList: {
      value::List l;
      for (const Any& e : *any.AsList()) l.Append(FromAny(e));
      return Value(l);
    }
    case Any::Kind::kMap: {
      std::vector<MapEntry> entries;
      for (const auto& [k, v] : *any.AsMap()) entries.push_back({k, FromAny(v)});
      return Value(Map::FromEntries(std::move(entries)));
    }
  }
  return Value();
}

Error Fields::Unpack(const Value& plain) { return FlattenFields(plain, fields_); }

namespace {

bool SameMap(const Map& a, const Map& b) { return a.SameAs(b) || Value(a) == Value(b); }

// Both parts absent, or both held and equal by `eq`.
template <class T, class Eq>
bool SamePart(const HeapOptional<T>& a, const HeapOptional<T>& b, Eq eq) {
  if (!a || !b) return !a && !b;
  return eq(*a, *b);
}

}  // namespace

bool Fields::operator==(const Fields& o) const { return SameMap(fields_, o.fields_); }

Error Fields::Unpack(const Any& plain) { return FlattenFields(plain, fields_); }

namespace {

// Reads the member `k` of a condition into `c`; unknown keys and nulls change nothing.
template <class Plain>
Error SetMember(Config& c, std::string_view k, const Plain& v) {
  if (IsNull(v)) return Error();
  {
    if (k == "equals") {
      QX_ASSIGN_OR_RETURN(c.Equals, FieldMap(k, v));
    } else if (k == "contains") {
      QX_ASSIGN_OR_RETURN(c.Contains, FieldMap(k, v));
    } else if (k == "prefix") {
      QX_ASSIGN_OR_RETURN(c.Prefix, PlainMap(k, v));
    } else if (k == "suffix") {
      QX_ASSIGN_OR_RETURN(c.Suffix, PlainMap(k, v));
    } else if (k == "regexp") {
      QX_ASSIGN_OR_RETURN(c.Regexp, FieldMap(k, v));
    } else if (k == "range") {
      QX_ASSIGN_OR_RETURN(c.Range, FieldMap(k, v));
    } else if (k == "queue_has_lag") {
      QX_ASSIGN_OR_RETURN(c.QueueHasLag, TextList(k, v));
    } else if (k == "consumer_has_lag") {
      QX_ASSIGN_OR_RETURN(c.ConsumerHasLag, FieldMap(k, v));
    } else if (k == "cluster_available") {
      QX_ASSIGN_OR_RETURN(c.ClusterAvailable, TextList(k, v));
    } else if (k == "exists") {
      QX_ASSIGN_OR_RETURN(c.Exists, TextList(k, v));
    } else if (k == "network") {
      QX_ASSIGN_OR_RETURN(c.Network, PlainMap(k, v));
    } else if (k == "or") {
      QX_ASSIGN_OR_RETURN(c.OR, ConfigList(k, v));
    } else if (k == "and") {
      QX_ASSIGN_OR_RETURN(c.AND, ConfigList(k, v));
    } else if (k == "not") {
      Result<Config> inner = Read(v);
      if (!inner) return KeyError(k, inner.error());
      c.NOT = std::move(*inner);
    } else if (k == "in") {
      QX_ASSIGN_OR_RETURN(c.IN, PlainMap(k, v));
    } else if (k == "length") {
      QX_ASSIGN_OR_RETURN(c.LengthEquals, FieldMap(k, v));
    }
  }
  return Error();
}

template <class Plain>
Result<Config> Read(const Plain& plain) {
  Config c;
  Error err;
  const bool is_map =
      !IsList(plain) && ForEachMember(plain, [&](std::string_view k, const Plain& v) {
        if (!err) err = SetMember(c, k, v);
      });
  if (!is_map) {
    return errors::Errorf("wrong type %T for a condition, expect map", AsValue(plain));
  }
  if (err) return err;
  return c;
}

}  // namespace

Result<Config> Config::FromValue(const Value& plain) { return Read(plain); }

Error Config::Unpack(const Any& plain) {
  Result<Config> c = Read(plain);
  if (!c) return c.error();
  *this = std::move(*c);
  return Error();
}

bool Config::operator==(const Config& o) const {
  const auto eq = [](const auto& a, const auto& b) { return a == b; };
  return SamePart(Equals, o.Equals, eq) && SamePart(Contains, o.Contains, eq) &&
         SamePart(Prefix, o.Prefix, SameMap) && SamePart(Suffix, o.Suffix, SameMap) &&
         SamePart(Regexp, o.Regexp, eq) && SamePart(Range, o.Range, eq) &&
         SamePart(QueueHasLag, o.QueueHasLag, eq) &&
         SamePart(ConsumerHasLag, o.ConsumerHasLag, eq) &&
         SamePart(ClusterAvailable, o.ClusterAvailable, eq) && SamePart(Exists, o.Exists, eq) &&
         SamePart(Network, o.Network, SameMap) && SamePart(OR, o.OR, eq) &&
         SamePart(AND, o.AND, eq) && SamePart(NOT, o.NOT, eq) && SamePart(IN, o.IN, SameMap) &&
         SamePart(LengthEquals, o.LengthEquals, eq);
}

std::string Config::ToJSON() const {
  std::string out = "{\"Equals\":";
  AppendFields(out, Equals);
  out += ",\"Contains\":";
  AppendFields(out, Contains);
  out += ",\"Prefix\":";
  AppendMap(out, Prefix);
  out += ",\"Suffix\":";
  AppendMap(out, Suffix);
  out += ",\"Regexp\":";
  AppendFields(out, Regexp);
  out += ",\"Range\":";
  AppendFields(out, Range);
  out += ",\"QueueHasLag\":";
  AppendTexts(out, QueueHasLag);
  out += ",\"ConsumerHasLag\":";
  AppendFields(out, ConsumerHasLag);
  out += ",\"ClusterAvailable\":";
  AppendTexts(out, ClusterAvailable);
  out += ",\"Exists\":";
  AppendTexts(out, Exists);
  out += ",\"Network\":";
  AppendMap(out, Network);
  out += ",\"OR\":";
  AppendConfigs(out, OR);
  out += ",\"AND\":";
  AppendConfigs(out, AND);
  out += ",\"NOT\":";
  out += NOT ? NOT->ToJSON() : "null";
  out += ",\"IN\":";
  AppendMap(out, IN);
  out += ",\"LengthEquals\":";
  AppendFields(out, LengthEquals);
  out += '}';
  return out;
}

}  // namespace qx::conditions
