// The kinds that ask the queue and cluster services: queue_has_lag, consumer_has_lag,
// cluster_available. They rely on those services' locking; a service that cannot answer
// (no backend or no store, which the queue facade raises; no cached cluster) makes the check
// false, with a debug trace.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "framework/core/conditions/condition.h"
#include "framework/core/conditions/config.h"

namespace qx::conditions {

// True when some listed queue has lag: with consumers, when its latest offset differs from
// the earliest committed one; without, when its depth is above the entry's allowed depth
// ("name>N"; N = 0 when absent or not a number).
class QueueHasLag final : public Condition {
 public:
  explicit QueueHasLag(std::vector<std::string> entries) : entries_(std::move(entries)) {}
  bool Check(const ValuesMap& values) const override;
  // "queue_has_lag: [a b>5]".
  std::string String() const override;

 private:
  std::vector<std::string> entries_;
};

// True when the consumer (or, without group and name, the slowest consumer) of the queue has
// not reached the queue's latest offset.
class ConsumerHasLag final : public Condition {
 public:
  ConsumerHasLag(std::string queue, std::string group, std::string consumer)
      : queue_(std::move(queue)), group_(std::move(group)), consumer_(std::move(consumer)) {}
  bool Check(const ValuesMap& values) const override;
  // "[group][consumer] on [queue]".
  std::string String() const override;
  std::string Name() const { return "consumer_has_lag"; }
  const std::string& Queue() const { return queue_; }
  const std::string& Group() const { return group_; }
  const std::string& Consumer() const { return consumer_; }

 private:
  std::string queue_, group_, consumer_;
};

// True when every listed cluster is known and available (true for an empty list).
class ClusterAvailable final : public Condition {
 public:
  explicit ClusterAvailable(std::vector<std::string> ids) : ids_(std::move(ids)) {}
  bool Check(const ValuesMap& values) const override;
  // "cluster_available: [a b]".
  std::string String() const override;

 private:
  std::vector<std::string> ids_;
};

ConditionPtr NewQueueHasLagCondition(std::vector<std::string> entries);
// Texts under "queue", "group" and "name"; without "queue" all stay empty, and group and name
// are taken only together. A value that is not a text counts as empty.
ConditionPtr NewConsumerHasLagCondition(const Fields& fields);
ConditionPtr NewClusterAvailableCondition(std::vector<std::string> ids);

}  // namespace qx::conditions
