// The network kind: the address at each path must lie in a named class or CIDR network.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/conditions/condition.h"
#include "framework/core/conditions/ip.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::conditions {

class NetworkMatcher {
 public:
  virtual ~NetworkMatcher() = default;
  virtual bool Contains(const IP& ip) const = 0;
  virtual std::string String() const = 0;
};

// One class name or CIDR network, as configured.
class SingleNetworkMatcher final : public NetworkMatcher {
 public:
  // A class name, else a CIDR text; a text that is neither fails with the CIDR error.
  static Result<std::shared_ptr<const SingleNetworkMatcher>> Make(std::string_view text);
  bool Contains(const IP& ip) const override;
  // The configured name.
  std::string String() const override { return name_; }

 private:
  std::string name_;
  bool is_class_ = false;
  IPNet net_;
};

// True when any of its matchers contains the address.
class MultiNetworkMatcher final : public NetworkMatcher {
 public:
  explicit MultiNetworkMatcher(std::vector<std::shared_ptr<const NetworkMatcher>> m)
      : matchers_(std::move(m)) {}
  bool Contains(const IP& ip) const override;
  // The texts of its matchers joined by " OR ".
  std::string String() const override;

 private:
  std::vector<std::shared_ptr<const NetworkMatcher>> matchers_;
};

class Network final : public Condition {
 public:
  explicit Network(std::vector<std::pair<std::string, std::shared_ptr<const NetworkMatcher>>> f)
      : fields_(std::move(f)) {}
  bool Check(const ValuesMap& values) const override;
  // "network:(path:matcher AND path:matcher)", paths in ascending order.
  std::string String() const override;

 private:
  std::vector<std::pair<std::string, std::shared_ptr<const NetworkMatcher>>> fields_;
};

Result<ConditionPtr> NewNetworkCondition(const value::Map& network);

}  // namespace qx::conditions
