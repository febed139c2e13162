// The condition Config: one key per condition kind, as read from a configuration tree.
//
//   assert:
//     equals: {_ctx.response.status: 200}
//     and:
//       - regexp: {_ctx.response.body: '^ok'}
//       - range: {_ctx.elapsed: {lt: 500}}
//
// A Config is read from plain data (FromValue) or, as a field of any configuration record,
// through the configuration tree's unpack hook (Unpack of the plain form). Each field is
// absent unless its key is present with a value that is not null; unknown keys are ignored.
// NewCondition (build.h) decides which kind is built. A request file may hold a Config per
// item with one field set, so every field is held on the heap (HeapOptional) and takes one
// pointer while absent. A copy of a Config copies its fields; their maps stay shared.
#pragma once

#include <string>
#include <vector>

#include "framework/core/conditions/heap_optional.h"
#include "framework/lib/conftree/parse/any.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::conditions {

// A field map: dotted path -> expected value, flattened from the configured map.
class Fields {
 public:
  Fields() = default;

  // Flattens a plain map: a nested map adds its entries under "key.subkey", a list its
  // elements under "key.0", "key.1", ... (null elements skipped, their positions unused),
  // any other value (null included) is stored under its key. Anything but a map fails with
  // "wrong type, expect map". Entries already held stay unless replaced.
  Error Unpack(const value::Value& plain);
  // The configuration tree's hook: the same from the tree's plain form, whose gaps (lists
  // padded up to a position) are skipped without being visited.
  Error Unpack(const conftree::parse::Any& plain);

  // Path -> expected value, in ascending path order.
  const value::Map& fields() const { return fields_; }

  // The same paths with deeply equal values.
  bool operator==(const Fields& o) const;

 private:
  value::Map fields_;
};

struct Config {
  HeapOptional<Fields> Equals;                              // equals
  HeapOptional<Fields> Contains;                            // contains
  HeapOptional<value::Map> Prefix;                          // prefix
  HeapOptional<value::Map> Suffix;                          // suffix
  HeapOptional<Fields> Regexp;                              // regexp
  HeapOptional<Fields> Range;                               // range
  HeapOptional<std::vector<std::string>> QueueHasLag;       // queue_has_lag
  HeapOptional<Fields> ConsumerHasLag;                      // consumer_has_lag
  HeapOptional<std::vector<std::string>> ClusterAvailable;  // cluster_available
  HeapOptional<std::vector<std::string>> Exists;            // exists
  HeapOptional<value::Map> Network;                         // network
  HeapOptional<std::vector<Config>> OR;                     // or
  HeapOptional<std::vector<Config>> AND;                    // and
  HeapOptional<Config> NOT;                                 // not
  HeapOptional<value::Map> IN;                              // in
  HeapOptional<Fields> LengthEquals;                        // length

  // Reads a Config from plain data (a map). A key whose value has the wrong shape fails
  // with an error naming the key ("equals: wrong type, expect map").
  static Result<Config> FromValue(const value::Value& plain);
  // The configuration tree's hook: the same from the tree's plain form, read as it stands.
  Error Unpack(const conftree::parse::Any& plain);

  // The JSON text logged with a failed assertion: one member per field, in the order above,
  // named as the fields; absent fields are null; field maps write {} (their paths and values
  // are not written); plain maps their entries; lists their texts; OR, AND and NOT their
  // Configs.
  std::string ToJSON() const;

  // The same fields set, each deeply equal (maps and field maps entry by entry, lists element
  // by element), so that both build the same condition.
  bool operator==(const Config& o) const;
};

// The plain form of the configuration tree as a dynamic value (maps sorted by key; a
// duration as its nanoseconds).
value::Value FromAny(const conftree::parse::Any& any);

}  // namespace qx::conditions
