#include "framework/core/conditions/config.h"

#include <string_view>

#include "framework/core/errors/errors.h"
#include "platform/format/format.h"
#include "platform/json/json.h"

namespace qx::conditions {

using conftree::parse::Any;
using value::Map;
using value::MapEntry;
using value::Value;

namespace {

void FlattenInto(std::string& key, const Value& v, std::vector<MapEntry>& out) {
  size_t len = key.size();
  if (v.is_map()) {
    for (const MapEntry& e : v.Entries()) {
      key += '.';
      key += e.key;
      FlattenInto(key, e.value, out);
      key.resize(len);
    }
  } else if (v.is_list()) {
    const auto& items = v.Items();
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].is_null()) continue;
      key += '.';
      key += std::to_string(i);
      FlattenInto(key, items[i], out);
      key.resize(len);
    }
  } else {
    out.push_back({key, v});
  }
}

Error KeyError(std::string_view key, const Error& err) {
  return format::Errorf("%s: %w", key, err);
}

Result<Map> PlainMap(std::string_view key, const Value& v) {
  if (!v.is_map()) return errors::Errorf("%s: wrong type, expect map", key);
  return v.AsMap();
}

Result<std::vector<std::string>> TextList(std::string_view key, const Value& v) {
  if (!v.is_list()) return errors::Errorf("%s: wrong type, expect list of texts", key);
  std::vector<std::string> out;
  for (const Value& e : v.Items()) {
    if (e.is_string() || e.is_bytes()) {
      out.emplace_back(e.AsString());
    } else if (e.is_bool() || e.is_number()) {
      out.push_back(format::Sprintf("%v", e));
    } else {
      return errors::Errorf("%s: wrong type %T in list of texts", key, e);
    }
  }
  return out;
}

Result<std::shared_ptr<Fields>> FieldMap(std::string_view key, const Value& v) {
  auto f = std::make_shared<Fields>();
  if (Error err = f->Unpack(v)) return KeyError(key, err);
  return f;
}

Result<std::vector<Config>> ConfigList(std::string_view key, const Value& v) {
  if (!v.is_list()) return errors::Errorf("%s: wrong type, expect list", key);
  std::vector<Config> out;
  for (size_t i = 0; i < v.Items().size(); ++i) {
    Result<Config> c = Config::FromValue(v.Items()[i]);
    if (!c) return KeyError(format::Sprintf("%s.%d", key, static_cast<int64_t>(i)), c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

// An absent list as null, a present one as a JSON array of its items written by `each`.
template <class T, class Each>
void AppendList(std::string& out, const std::optional<std::vector<T>>& l, Each each) {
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

void AppendTexts(std::string& out, const std::optional<std::vector<std::string>>& l) {
  AppendList(out, l, [](std::string& o, const std::string& t) { json::AppendString(o, t); });
}

void AppendMap(std::string& out, const std::optional<Map>& m) {
  if (!m) {
    out += "null";
    return;
  }
  if (Error err = json::Append(out, Value(*m))) out += "{}";
}

void AppendFields(std::string& out, const std::shared_ptr<Fields>& f) { out += f ? "{}" : "null"; }

void AppendConfigs(std::string& out, const std::optional<std::vector<Config>>& l) {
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

Error Fields::Unpack(const Value& plain) {
  if (!plain.is_map()) return errors::New("wrong type, expect map");
  std::vector<MapEntry> flat;
  std::string key;
  for (const MapEntry& e : plain.Entries()) {
    key = e.key;
    FlattenInto(key, e.value, flat);
  }
  for (MapEntry& e : flat) fields_.Put(e.key, std::move(e.value));
  return Error();
}

Error Fields::Unpack(const Any& plain) { return Unpack(FromAny(plain)); }

Result<Config> Config::FromValue(const Value& plain) {
  if (!plain.is_map()) return errors::Errorf("wrong type %T for a condition, expect map", plain);
  Config c;
  for (const MapEntry& e : plain.Entries()) {
    const std::string& k = e.key;
    const Value& v = e.value;
    if (v.is_null()) continue;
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
      Result<Config> inner = FromValue(v);
      if (!inner) return KeyError(k, inner.error());
      c.NOT = std::make_shared<Config>(std::move(*inner));
    } else if (k == "in") {
      QX_ASSIGN_OR_RETURN(c.IN, PlainMap(k, v));
    } else if (k == "length") {
      QX_ASSIGN_OR_RETURN(c.LengthEquals, FieldMap(k, v));
    }
  }
  return c;
}

Error Config::Unpack(const Any& plain) {
  Result<Config> c = FromValue(FromAny(plain));
  if (!c) return c.error();
  *this = std::move(*c);
  return Error();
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
