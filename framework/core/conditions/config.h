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
// NewCondition (build.h) decides which kind is built.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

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

 private:
  value::Map fields_;
};

struct Config {
  std::shared_ptr<Fields> Equals;                            // equals
  std::shared_ptr<Fields> Contains;                          // contains
  std::optional<value::Map> Prefix;                          // prefix
  std::optional<value::Map> Suffix;                          // suffix
  std::shared_ptr<Fields> Regexp;                            // regexp
  std::shared_ptr<Fields> Range;                             // range
  std::optional<std::vector<std::string>> QueueHasLag;       // queue_has_lag
  std::shared_ptr<Fields> ConsumerHasLag;                    // consumer_has_lag
  std::optional<std::vector<std::string>> ClusterAvailable;  // cluster_available
  std::optional<std::vector<std::string>> Exists;            // exists
  std::optional<value::Map> Network;                         // network
  std::optional<std::vector<Config>> OR;                     // or
  std::optional<std::vector<Config>> AND;                    // and
  std::shared_ptr<Config> NOT;                               // not
  std::optional<value::Map> IN;                              // in
  std::shared_ptr<Fields> LengthEquals;                      // length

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
};

// The plain form of the configuration tree as a dynamic value (maps sorted by key; a
// duration as its nanoseconds).
value::Value FromAny(const conftree::parse::Any& any);

}  // namespace qx::conditions
