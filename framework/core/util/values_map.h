// ValuesMap: anything that resolves a dotted path to a value. The condition language reads
// every value it tests through it; MapStr implements it, and so do other documents.
#pragma once

#include <string_view>

#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::util {

class ValuesMap {
 public:
  virtual ~ValuesMap() = default;
  // The value at the path, or an error telling why there is none. The path rules are the
  // implementation's (MapStr: the whole key first, then "." segments, list indexes).
  virtual Result<value::Value> GetValue(std::string_view path) const = 0;
};

}  // namespace qx::util
