#include "domain/tables.h"

#include <algorithm>

#include "domain/random.h"

namespace qx::domain {

const std::string& WeightedDict::PickFor(uint64_t r) const {
  auto it = std::upper_bound(sums.begin(), sums.end(), r);
  if (it == sums.end()) --it;  // only for a draw outside the contract
  return values[static_cast<size_t>(it - sums.begin())];
}

const std::string& WeightedDict::Pick() const { return PickFor(RandomBelow(TotalWeight())); }

VariableTables& Tables() {
  static VariableTables* tables = new VariableTables();  // lives for the whole process
  return *tables;
}

http::RequestResponsePool& LoaderPool() {
  static http::RequestResponsePool* pool = new http::RequestResponsePool(http::kDefaultHTTPPoolTag);
  return *pool;
}

}  // namespace qx::domain
