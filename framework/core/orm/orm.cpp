#include "framework/core/orm/orm.h"

#include <cmath>

#include "framework/core/errors/errors.h"

namespace qx::orm {

namespace {

// Process-wide state of this package: the schema registry (see orm.h).
std::vector<Schema>& Registry() {
  static std::vector<Schema>* list = new std::vector<Schema>();  // lives until the process ends
  return *list;
}

Error ReadTime(const value::Value& in, std::string_view key, std::optional<util::Time>* out) {
  const value::Value* v = in.Find(key);
  if (!v || v->is_null()) return Error();
  if (!v->is_string()) return errors::New("invalid time under \"" + std::string(key) + "\"");
  Result<util::Time> t = util::Time::Parse(v->AsString());
  if (!t) return t.error();
  *out = *t;
  return Error();
}

}  // namespace

void ORMObjectBase::SetSystemValue(std::string_view key, value::Value v) {
  if (!System) System.emplace();
  System->map().Put(key, std::move(v));
}

std::pair<value::Value, bool> ORMObjectBase::GetSystemValue(std::string_view key) const {
  if (!System) return {value::Value(), false};
  const value::Value* v = System->map().Find(key);
  if (!v) return {value::Value(), false};
  return {*v, true};
}

std::string ORMObjectBase::GetSystemString(std::string_view key) const {
  auto [v, ok] = GetSystemValue(key);
  return ok && v.is_string() ? std::string(v.AsString()) : std::string();
}

bool ORMObjectBase::GetSystemBool(std::string_view key) const {
  auto [v, ok] = GetSystemValue(key);
  return ok && v.AsBool();
}

int64_t ORMObjectBase::GetSystemInt(std::string_view key) const {
  auto [v, ok] = GetSystemValue(key);
  if (!ok) return 0;
  if (v.is_int()) return v.AsInt();
  if (v.is_double()) return util::InterfaceToInt(v);
  return 0;
}

void ORMObjectBase::AppendTo(value::Map& out) const {
  if (!ID.empty()) out.Put("id", ID);
  if (Created) out.Put("created", Created->String());
  if (Updated) out.Put("updated", Updated->String());
  if (System && !System->empty()) out.Put("_system", System->ToValue());
}

Error ORMObjectBase::ReadFrom(const value::Value& in) {
  if (const value::Value* v = in.Find("id"); v && v->is_string()) ID = std::string(v->AsString());
  QX_RETURN_IF_ERROR(ReadTime(in, "created", &Created));
  QX_RETURN_IF_ERROR(ReadTime(in, "updated", &Updated));
  if (const value::Value* v = in.Find("_system"); v && v->is_map())
    System = util::MapStr(v->AsMap());
  return Error();
}

void RegisterSchemaEntry(Schema schema) { Registry().push_back(std::move(schema)); }

const std::vector<Schema>& Schemas() { return Registry(); }

}  // namespace qx::orm
