// The load generator's process-wide tables and pool.
//
// Process-wide state of this package, all of it here (defined in tables.cpp):
//   - the variable tables (`Tables()`): the definition table of the request set prepared
//     last (variable name -> Variable), the list table (name -> values) and the weighted
//     table (name -> WeightedDict). The list and weighted tables keep the entries of earlier
//     request sets of the process unless a set with `reset_context` clears them; an entry of
//     the same name is replaced. A weighted entry of an earlier set keeps precedence over a
//     later list variable of the same name.
//   - the request and response pool tagged "default_http" (`LoaderPool()`), from which every
//     worker and the warmup take their HTTP Request and Response.
//
// Concurrency: the tables are written only by LoaderConfig::Init, which runs while no worker
// runs; workers only read them, without a lock. The pool is safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/config.h"
#include "framework/lib/http/request_response_pool.h"
#include "platform/base/text_hash.h"

namespace qx::domain {

// The values of a weighted variable in order, with the running sums of their weights.
struct WeightedDict {
  std::vector<std::string> values;
  std::vector<uint64_t> sums;  // sums[i]: the weights of values[0..i] added up

  // The value for a draw r with 0 <= r < TotalWeight(): the first whose running sum is
  // greater than r (a binary search).
  const std::string& PickFor(uint64_t r) const;
  // One value drawn with the process-wide random source (random.h): each value comes with a
  // probability of its weight divided by the total.
  const std::string& Pick() const;
  uint64_t TotalWeight() const { return sums.empty() ? 0 : sums.back(); }
};

// Searched with a string_view without a copy.
template <class V>
using TextTable = qx::TextHashMap<V>;

struct VariableTables {
  TextTable<Variable> definitions;
  TextTable<std::vector<std::string>> lists;
  TextTable<WeightedDict> weighted;
};

// The process-wide variable tables (see above).
VariableTables& Tables();

// The process-wide pool "default_http" of the load generator's requests and responses.
http::RequestResponsePool& LoaderPool();

}  // namespace qx::domain
