#include "framework/core/param/parameters.h"

#include <cmath>

#include "framework/core/errors/errors.h"
#include "framework/core/util/strings.h"
#include "platform/format/format.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/runtime/time.h"

namespace qx::param {

namespace {

constexpr std::string_view kTimestampKey = "@timestamp";
constexpr std::string_view kMetadataKey = "@metadata";

[[noreturn]] void RaiseNotFound(std::string_view key) {
  throw Panic(format::Sprintf("%s not found in context", key));
}

// Standard Base64 with padding; stops at the first fault, keeping what was decoded before it.
bool DecodeBase64Prefix(std::string_view in, std::string* out) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out->clear();
  // A short tail is a fault: the whole quadruples before it are still decoded.
  const size_t whole = in.size() - in.size() % 4;
  for (size_t i = 0; i < whole; i += 4) {
    int a = sextet(in[i]), b = sextet(in[i + 1]);
    if (a < 0 || b < 0) return false;
    out->push_back(static_cast<char>((a << 2) | (b >> 4)));
    bool last = i + 4 == in.size();
    if (in[i + 2] == '=') return last && in[i + 3] == '=';
    int c = sextet(in[i + 2]);
    if (c < 0) return false;
    out->push_back(static_cast<char>(((b & 0xF) << 4) | (c >> 2)));
    if (in[i + 3] == '=') return last;
    int d = sextet(in[i + 3]);
    if (d < 0) return false;
    out->push_back(static_cast<char>(((c & 0x3) << 6) | d));
  }
  return whole == in.size();
}

Error CounterKindError(std::string_view key, const value::Value& v) {
  return errors::Errorf("counter [%v] holds %T, not an integer", key, v);
}

}  // namespace

std::pair<int64_t, bool> GetIntOrDefault(const value::Value& v, int64_t def) {
  switch (v.kind()) {
    case value::Kind::kInt:
      return {v.AsInt(), true};
    case value::Kind::kUint:
      return {static_cast<int64_t>(v.AsUint()), true};
    case value::Kind::kDouble: {
      double d = std::trunc(v.AsDouble());
      // Outside the int64 range (or NaN) no integer stands for it.
      if (!(d >= -9.223372036854775808e18 && d < 9.223372036854775808e18)) return {def, false};
      return {static_cast<int64_t>(d), true};
    }
    default:
      return {def, false};
  }
}

std::pair<int64_t, bool> GetInt64OrDefault(const value::Value& v, int64_t def) {
  if (v.is_int()) return {v.AsInt(), true};
  if (v.is_uint()) return {static_cast<int64_t>(v.AsUint()), true};
  return {def, false};
}

Parameters::Parameters(util::MapStr data) : inited_(true), data_(std::move(data)) {
  meta_.emplace();
}

Parameters::Route Parameters::RouteOf(std::string_view key, std::string_view* path) {
  if (key == kTimestampKey) return Route::kTimestamp;
  if (key.starts_with(kMetadataKey)) {
    std::string_view rest = key.substr(kMetadataKey.size());
    if (rest.empty()) return Route::kMetaAll;
    if (rest.front() == '.') {
      *path = rest.substr(1);
      return path->empty() ? Route::kMetaAll : Route::kMetaPath;
    }
  }
  *path = key;
  return Route::kData;
}

void Parameters::InitLocked() const {
  if (inited_) return;
  data_ = util::MapStr();
  meta_.emplace();
  inited_ = true;
}

void Parameters::Init() const {
  std::unique_lock lock(mu_);
  InitLocked();
}

void Parameters::ResetParameters() {
  std::unique_lock lock(mu_);
  data_ = util::MapStr();
  meta_.emplace();
  timestamp_ = util::Time(runtime::WallNow());
  inited_ = false;
}

util::MapStr Parameters::CloneData() {
  Init();
  std::shared_lock lock(mu_);
  return data_.Clone();
}

std::string Parameters::ToJSON() {
  Init();
  std::shared_lock lock(mu_);
  value::Map doc{{"Timestamp", timestamp_.String()}};
  if (!data_.empty()) doc.Put("data", data_.ToValue());
  Result<std::string> text = json::Write(value::Value(doc));
  return text ? *text : std::string();
}

Result<value::Value> Parameters::GetValueLocked(std::string_view key) const {
  std::string_view path;
  switch (RouteOf(key, &path)) {
    case Route::kTimestamp:
      return value::Value::TimeText(timestamp_.String());
    case Route::kMetaAll:
      return meta_ ? meta_->ToValue() : util::MapStr().ToValue();
    case Route::kMetaPath:
      if (!meta_) return util::MapStr().ToValue();
      return meta_->GetValue(path);
    case Route::kData:
      break;
  }
  return data_.GetValue(path);
}

Result<value::Value> Parameters::GetValue(std::string_view key) const {
  Init();
  std::shared_lock lock(mu_);
  return GetValueLocked(key);
}

std::optional<value::Value> Parameters::Peek(ParaKey key) const {
  Init();
  std::shared_lock lock(mu_);
  std::string_view path;
  switch (RouteOf(key, &path)) {
    case Route::kTimestamp:
      return value::Value::TimeText(timestamp_.String());
    case Route::kMetaAll:
      if (!meta_) return std::nullopt;
      return meta_->ToValue();
    case Route::kMetaPath:
      if (!meta_) return std::nullopt;
      return meta_->PeekValue(path);
    case Route::kData:
      break;
  }
  return data_.PeekValue(path);
}

value::Value Parameters::Get(ParaKey key) const {
  Result<value::Value> v = GetValue(key);
  return v ? *v : value::Value();
}

Result<value::Value> Parameters::PutValueLocked(std::string_view key, value::Value v) {
  InitLocked();
  std::string_view path;
  switch (RouteOf(key, &path)) {
    case Route::kTimestamp: {
      if (!v.is_time()) return errors::New("value is no timestamp");
      Result<util::Time> t = util::Time::Parse(v.AsString());
      if (!t) return errors::New("value is no timestamp");
      timestamp_ = *t;
      return value::Value();
    }
    case Route::kMetaAll:
      if (!v.is_map()) return errors::New("value is no map[string]interface{} type");
      meta_.emplace(v.AsMap());
      return value::Value();
    case Route::kMetaPath:
      if (!meta_) meta_.emplace();
      return meta_->Put(path, std::move(v));
    case Route::kData:
      break;
  }
  return data_.Put(path, std::move(v));
}

Result<value::Value> Parameters::PutValue(ParaKey key, value::Value v) {
  std::unique_lock lock(mu_);
  return PutValueLocked(key, std::move(v));
}

Result<value::Value> Parameters::PutValue(ParaKey key, util::Time t) {
  std::unique_lock lock(mu_);
  if (key == kTimestampKey) {
    InitLocked();
    timestamp_ = t;
    return value::Value();
  }
  return PutValueLocked(key, value::Value::TimeText(t.String()));
}

void Parameters::Set(ParaKey key, value::Value v) {
  IgnoreError(PutValue(key, std::move(v)).error());  // Set is the fire-and-forget form
}

Error Parameters::Delete(ParaKey key) {
  std::unique_lock lock(mu_);
  InitLocked();
  std::string_view path;
  switch (RouteOf(key, &path)) {
    case Route::kMetaAll:
      meta_.reset();
      return Error();
    case Route::kMetaPath:
      if (!meta_) return Error();
      return meta_->Delete(path);
    case Route::kTimestamp:
    case Route::kData:
      break;
  }
  return data_.Delete(path);
}

bool Parameters::Has(ParaKey key) {
  std::unique_lock lock(mu_);
  InitLocked();
  return data_.map().Contains(key);
}

value::Value Parameters::GetOrDefault(ParaKey key, value::Value def) {
  std::unique_lock lock(mu_);
  InitLocked();
  const value::Value* v = data_.map().Find(key);
  return v && !v->is_null() ? *v : def;
}

value::Value Parameters::MustGet(ParaKey key) {
  std::unique_lock lock(mu_);
  InitLocked();
  const value::Value* v = data_.map().Find(key);
  if (!v) RaiseNotFound(key);
  return *v;
}

std::pair<std::string, bool> Parameters::GetString(ParaKey key) const {
  value::Value v = Get(key);
  if (!v.is_string()) return {std::string(), false};
  return {std::string(v.AsString()), true};
}

std::string Parameters::GetStringOrDefault(ParaKey key, std::string_view def) const {
  auto [s, ok] = GetString(key);
  return ok && !s.empty() ? s : std::string(def);
}

bool Parameters::GetBool(ParaKey key, bool def) const {
  value::Value v = Get(key);
  return v.is_bool() ? v.AsBool() : def;
}

std::pair<int64_t, bool> Parameters::GetInt64(ParaKey key, int64_t def) const {
  return param::GetInt64OrDefault(Get(key), def);
}

std::pair<double, bool> Parameters::GetFloat64(ParaKey key, double def) const {
  value::Value v = Get(key);
  if (!v.is_double()) return {def, false};
  return {v.AsDouble(), true};
}

std::pair<float, bool> Parameters::GetFloat32(ParaKey key, float def) const {
  value::Value v = Get(key);
  if (!v.is_double()) return {def, false};
  return {static_cast<float>(v.AsDouble()), true};
}

std::pair<util::Time, bool> Parameters::GetTime(ParaKey key) const {
  value::Value v = Get(key);
  if (!v.is_time()) return {util::Time(), false};
  Result<util::Time> t = util::Time::Parse(v.AsString());
  if (!t) return {util::Time(), false};
  return {*t, true};
}

std::pair<value::Map, bool> Parameters::GetMap(ParaKey key) const {
  value::Value v = Get(key);
  if (!v.is_map() || v.is_document()) return {value::Map(), false};
  return {v.AsMap(), true};
}

std::pair<std::string, bool> Parameters::GetBytes(ParaKey key) const {
  value::Value v = Get(key);
  if (v.is_bytes()) return {std::string(v.AsString()), true};
  if (!v.is_string()) return {std::string(), false};
  std::string out;
  bool ok = DecodeBase64Prefix(v.AsString(), &out);
  return {std::move(out), ok};
}

util::Duration Parameters::GetDurationOrDefault(ParaKey key, std::string_view def) const {
  std::string text = GetStringOrDefault(key, def);
  Result<util::Duration> d = util::ParseDuration(text);
  if (!d) throw Panic(d.error());
  return *d;
}

util::Time Parameters::MustGetTime(ParaKey key) const {
  auto [t, ok] = GetTime(key);
  if (!ok) RaiseNotFound(key);
  return t;
}

int64_t Parameters::MustGetInt(ParaKey key) const { return MustGetInt64(key); }

int64_t Parameters::MustGetInt64(ParaKey key) const {
  auto [v, ok] = GetInt64(key, 0);
  if (!ok) RaiseNotFound(key);
  return v;
}

value::Map Parameters::MustGetMap(ParaKey key) const {
  auto [m, ok] = GetMap(key);
  if (!ok) RaiseNotFound(key);
  return m;
}

std::string Parameters::MustGetBytes(ParaKey key) const {
  auto [b, ok] = GetBytes(key);
  if (!ok) RaiseNotFound(key);
  return b;
}

std::vector<value::Value> Parameters::MustGetArray(ParaKey key) const {
  auto [a, ok] = GetArray(key);
  if (!ok) RaiseNotFound(key);
  return a;
}

std::vector<std::string> Parameters::MustGetStringArray(ParaKey key) const {
  auto [a, ok] = GetStringArray(key);
  if (!ok) RaiseNotFound(key);
  return a;
}

std::string Parameters::MustGetString(ParaKey key) const {
  auto [s, ok] = GetString(key);
  if (ok) return s;
  std::string data;
  {
    Init();
    std::shared_lock lock(mu_);
    data = data_.String();
  }
  throw Panic(format::Sprintf("%s not found in context, %v", key, data));
}

std::pair<std::vector<value::Value>, bool> Parameters::GetArray(ParaKey key) const {
  Result<value::Value> r = GetValue(key);
  if (!r) return {{}, false};
  const value::Value& v = *r;
  if (v.is_list()) return {v.Items(), true};
  if (v.is_document()) {
    std::vector<value::Value> out;
    out.reserve(v.Size());
    for (const value::MapEntry& e : v.Entries()) out.push_back(e.value);
    return {std::move(out), true};
  }
  log::Warnf("parameters failed to GetArray, key: %v, type: %T", key, v);
  return {{}, false};
}

std::pair<std::vector<std::string>, bool> Parameters::GetStringArray(ParaKey key) const {
  auto [items, ok] = GetArray(key);
  std::vector<std::string> out;
  for (const value::Value& v : items) {
    if (v.is_string()) out.emplace_back(v.AsString());
  }
  return {std::move(out), ok};
}

std::pair<std::vector<int64_t>, bool> Parameters::GetIntArray(ParaKey key) const {
  auto [items, ok] = GetArray(key);
  std::vector<int64_t> out;
  for (const value::Value& v : items) {
    if (auto [n, is_int] = param::GetIntOrDefault(v, 0); is_int) out.push_back(n);
  }
  return {std::move(out), ok};
}

std::pair<std::vector<int64_t>, bool> Parameters::GetInt64Array(ParaKey key) const {
  auto [items, ok] = GetArray(key);
  std::vector<int64_t> out;
  for (const value::Value& v : items) {
    if (auto [n, is_int] = param::GetInt64OrDefault(v, 0); is_int) out.push_back(n);
  }
  return {std::move(out), ok};
}

std::pair<std::vector<value::Map>, bool> Parameters::GetMapArray(ParaKey key) const {
  Result<value::Value> r = GetValue(key);
  if (!r) return {{}, false};
  if (!r->is_list()) return {{}, false};
  std::vector<value::Map> out;
  for (const value::Value& v : r->Items()) {
    if (v.is_map() && !v.is_document()) out.push_back(v.AsMap());
  }
  return {std::move(out), true};
}

std::pair<StringMap, bool> Parameters::GetStringMapLocked(std::string_view key) const {
  Result<value::Value> r = GetValueLocked(key);
  if (!r) return {StringMap(), false};
  const value::Value& v = *r;
  StringMap out;
  if (v.is_map() && !v.is_document()) {
    for (const value::MapEntry& e : v.Entries()) {
      out[e.key] = e.value.is_string() ? std::string(e.value.AsString()) : std::string();
    }
    return {std::move(out), true};
  }
  // The texts GetStringArray finds: a list's, or a document's values.
  std::vector<value::Value> items;
  if (v.is_list()) {
    items = v.Items();
  } else if (v.is_document()) {
    for (const value::MapEntry& e : v.Entries()) items.push_back(e.value);
  } else {
    return {StringMap(), false};
  }
  for (const value::Value& item : items) {
    if (!item.is_string()) continue;
    // A plain tag (as AddTags stores them) has no "->": it names itself.
    Result<util::KeyAndValue> kv = util::ConvertStringToMap(item.AsString(), "->");
    if (kv) {
      out[kv->key] = kv->value;
    } else {
      out[std::string(item.AsString())] = std::string(item.AsString());
    }
  }
  return {std::move(out), true};
}

std::pair<StringMap, bool> Parameters::GetStringMap(ParaKey key) const {
  Init();
  std::shared_lock lock(mu_);
  return GetStringMapLocked(key);
}

std::pair<value::Map, bool> Parameters::GetIntMapOrInit(ParaKey key) {
  std::unique_lock lock(mu_);
  InitLocked();
  Result<value::Value> r = GetValueLocked(key);
  if (!r) return {value::Map(), false};
  if (r->is_map() && !r->is_document()) {
    bool all_int = true;
    for (const value::MapEntry& e : r->Entries()) all_int = all_int && e.value.is_int();
    if (all_int) return {r->AsMap(), true};
  }
  // Held under the lock already: the locked put, not Set, which would take it again.
  IgnoreError(PutValueLocked(key, value::Value::NewMap()).error());  // a path put of a map
  return {value::Map(), false};
}

Result<int64_t> Parameters::Stats(ParaKey key) {
  std::unique_lock lock(mu_);
  InitLocked();
  const value::Value* v = data_.map().Find(key);
  if (!v) return int64_t{0};
  if (!v->is_int()) return CounterKindError(key, *v);
  return v->AsInt();
}

Error Parameters::Increment(ParaKey key, int64_t amount) {
  std::unique_lock lock(mu_);
  InitLocked();
  value::Value* v = data_.map().Find(key);
  if (!v) {
    data_.map().Put(key, amount);
    return Error();
  }
  if (!v->is_int()) return CounterKindError(key, *v);
  *v = value::Value(v->AsInt() + amount);
  return Error();
}

Error Parameters::AddTagsWithKey(ParaKey key, const std::vector<std::string>& tags) {
  if (tags.empty()) return Error();
  std::unique_lock lock(mu_);
  InitLocked();
  value::Map level = data_.map();
  std::string_view rest = key;
  for (;;) {
    if (value::Value* target = level.Find(rest)) {
      if (!target->is_list()) {
        return errors::Errorf("expected string array by type is %T", *target);
      }
      value::List list = target->AsList();
      for (const std::string& t : tags) list.Append(value::Value(t));
      return Error();
    }
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) break;
    std::string_view part = rest.substr(0, dot);
    value::Value* next = level.Find(part);
    if (!next) {
      level.Put(part, util::MapStr().ToValue());
      next = level.Find(part);
    } else if (!next->is_map()) {
      return errors::Errorf("expected map but type is %T", *next);
    }
    level = next->AsMap();
    rest = rest.substr(dot + 1);
  }
  value::List list;
  for (const std::string& t : tags) list.Append(value::Value(t));
  level.Put(rest, value::Value(std::move(list)));
  return Error();
}

bool Parameters::HasTag(std::string_view tag) const {
  auto [tags, found] = GetTags();
  return found && tags.count(std::string(tag)) > 0;
}

void Parameters::UpdateTags(const std::vector<std::string>& add,
                            const std::vector<std::string>& remove) {
  std::unique_lock lock(mu_);
  InitLocked();
  // The write lock is held for the whole read-modify-write: the reads below are the unlocked
  // inner forms, never the public getters that would take the lock again.
  StringMap tags = GetStringMapLocked("tags").first;
  for (const std::string& t : add) tags[t] = t;
  for (const std::string& t : remove) tags.erase(t);
  value::Map stored;
  for (const auto& [k, v] : tags) stored.Put(k, value::Value(v));
  data_.map().Put("tags", value::Value(std::move(stored)));
}

void Parameters::SetErrorWithOption(const util::MapStr& error, bool on) {
  if (!on) return;
  std::unique_lock lock(mu_);
  InitLocked();
  data_.map().Put("error", error.ToValue());
}

}  // namespace qx::param
