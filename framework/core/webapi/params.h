// Route parameters: the values a router took from the path segments of a route, in path
// order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::webapi {

struct Param {
  std::string Key;
  std::string Value;
};

class Params {
 public:
  Params() = default;
  Params(std::initializer_list<Param> items) : items_(items) {}

  void Add(std::string_view key, std::string_view value) {
    items_.push_back(Param{std::string(key), std::string(value)});
  }
  // The value of the first parameter named name, else def.
  std::string ByNameWithDefault(std::string_view name, std::string_view def) const;
  // The same with an empty default.
  std::string ByName(std::string_view name) const { return ByNameWithDefault(name, {}); }
  // ByName; raises (qx::Panic carrying the framework error "parameter [name] was not set")
  // when the value is absent or empty.
  std::string MustGetParameter(std::string_view name) const;

  const std::vector<Param>& items() const { return items_; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<Param> items_;
};

}  // namespace qx::webapi
