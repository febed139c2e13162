// The stored-object base every stored record embeds, and the schema registry that pairs
// record types with index names.
//
//   struct Audit { orm::ORMObjectBase base; ... };
//   orm::RegisterSchemaWithIndexName<Audit>("audit-logs");   // during package start-up
//
// ORMObjectBase's JSON form is four top-level keys of the record: "id", "created", "updated"
// and "_system", each left out when empty. Times are RFC 3339 texts with the fraction of a
// second to nanoseconds (trailing zeros dropped). `System` holds values by plain key: a key
// with a "." in it is one key, not a path.
//
// The schema registry is process-wide state of this package (schema.cpp): an append-only list
// filled during start-up on one task, read afterwards without a lock. A repeated index name is
// appended like any other.
//
// Records carry no lock: one task owns a record while it changes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "framework/core/util/mapstr.h"
#include "framework/core/util/time.h"
#include "framework/core/util/values.h"
#include "platform/base/error.h"
#include "platform/value/value.h"

namespace qx::orm {

struct ORMObjectBase {
  std::string ID;
  std::optional<util::Time> Created;
  std::optional<util::Time> Updated;
  std::optional<util::MapStr> System;

  const std::string& GetID() const { return ID; }
  void SetID(std::string id) { ID = std::move(id); }
  // The text under "owner_id" ("" when it is no text).
  std::string GetOwnerID() const { return GetSystemString("owner_id"); }
  void SetOwnerID(std::string_view id) { SetSystemValue("owner_id", value::Value(id)); }
  void SetSystemValues(util::MapStr values) { System = std::move(values); }
  // Makes System when absent and stores the value under that exact key.
  void SetSystemValue(std::string_view key, value::Value v);
  // The value under the exact key, and whether it was there.
  std::pair<value::Value, bool> GetSystemValue(std::string_view key) const;
  std::string GetSystemString(std::string_view key) const;
  bool GetSystemBool(std::string_view key) const;
  // A signed integer as it is, a float truncated toward zero, anything else 0.
  int64_t GetSystemInt(std::string_view key) const;

  // Adds the four keys (those that are not empty) to a record's JSON map.
  void AppendTo(value::Map& out) const;
  // Reads the four keys from a record's JSON map; a time that is no RFC 3339 text fails.
  Error ReadFrom(const value::Value& in);
};

// One registered schema: the index name and a zero-valued prototype of the record type.
struct Schema {
  util::KeyValue entry;  // Key: the index name, Value: 0, Payload: the prototype's JSON form
  const std::type_info* type = nullptr;
};

void RegisterSchemaEntry(Schema schema);
// Every registered schema, in registration order.
const std::vector<Schema>& Schemas();

// Appends the record type T (which has ToValue()) under the index name; never fails.
template <class T>
Error RegisterSchemaWithIndexName(std::string_view index_name) {
  RegisterSchemaEntry(
      Schema{util::KeyValue{std::string(index_name), 0, T{}.ToValue()}, &typeid(T)});
  return Error();
}
// RegisterSchemaWithIndexName, raising qx::Panic with the error should it give one.
template <class T>
void MustRegisterSchemaWithIndexName(std::string_view index_name) {
  if (Error err = RegisterSchemaWithIndexName<T>(index_name)) {
    throw Panic(err);
  }
}

}  // namespace qx::orm
