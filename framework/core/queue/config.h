// Queue configurations, consumer configurations and queue selectors.
//
// A QueueConfig is shared (QueueConfigPtr) between the caches and its users; its fields are
// set while it is being registered, and afterwards only its labels change, under its own
// lock (UpdateLabel, ReplaceLabels, Labels). A ConsumerConfig is a value.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/orm/orm.h"
#include "framework/core/util/mapstr.h"
#include "framework/core/util/time.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::queue {

// JSON keys: id, name, source, codec, type, created, label; each left out when empty.
class QueueConfig {
 public:
  std::string ID;  // the MD5 of the name (32 lower-case hex digits) when the facade makes it
  std::string Name;
  std::string Source;  // "dynamic" for configurations the facade creates
  std::string Codec;
  std::string Type;     // selects the backend
  std::string Created;  // wall-clock time of the first registration

  QueueConfig() = default;
  QueueConfig(const QueueConfig& o);
  QueueConfig& operator=(const QueueConfig& o);

  // A copy of the labels (empty when none).
  std::optional<util::MapStr> Labels() const;
  void UpdateLabel(std::string_view key, value::Value v);
  void ReplaceLabels(std::optional<util::MapStr> labels);

  value::Value ToValue() const;
  static Result<QueueConfig> FromValue(const value::Value& v);

 private:
  mutable std::shared_mutex mu_;
  std::optional<util::MapStr> labels_;
};

using QueueConfigPtr = std::shared_ptr<QueueConfig>;

// JSON keys: the base's id, created, updated, _system; then source, group, name,
// auto_reset_offset, auto_commit_offset, simple_sliced_group, fetch_min_bytes,
// fetch_max_bytes, fetch_max_messages, fetch_max_wait_ms, consume_timeout,
// eof_max_retry_times, eof_retry_delay_in_ms, client_expired_in_seconds (each left out when
// zero or empty), and "CommitLocker": {} always.
struct ConsumerConfig {
  orm::ORMObjectBase Base;
  std::string Source;
  std::string Group;
  std::string Name;
  std::string AutoResetOffset;
  bool AutoCommitOffset = false;
  bool SimpleSlicedGroup = false;
  int64_t FetchMinBytes = 0;
  int64_t FetchMaxBytes = 0;
  int64_t FetchMaxMessages = 0;
  int64_t FetchMaxWaitMs = 0;
  int64_t ConsumeTimeoutInSeconds = 0;
  int64_t EOFMaxRetryTimes = 0;
  int64_t EOFRetryDelayInMs = 0;
  int64_t ClientExpiredInSeconds = 0;

  const std::string& ID() const { return Base.ID; }
  // The consumer's key among its queue's consumers: group "-" name.
  std::string Key() const { return Group + "-" + Name; }
  // Records now as the consumer's last activity (metrics facade timestamps, category
  // "consumer", key "<id>.last_active").
  void KeepActive() const;
  // The last recorded activity, when a metrics provider keeps timestamps.
  std::optional<util::Time> GetLastActiveTime() const;
  std::chrono::milliseconds GetFetchMaxWaitMs() const;
  // "group:%v,name:%v,id:%v,source:%v, simple:%v".
  std::string String() const;

  value::Value ToValue() const;
  static Result<ConsumerConfig> FromValue(const value::Value& v);
};

// Defaults: FetchMinBytes 1, FetchMaxBytes 20 MiB, FetchMaxMessages 500, FetchMaxWaitMs 10000,
// ConsumeTimeoutInSeconds 60, EOFMaxRetryTimes 10, EOFRetryDelayInMs 500,
// ClientExpiredInSeconds 60; Source "dynamic"; ID the MD5 of "<queue>_<group>_<name>".
ConsumerConfig NewConsumerConfig(std::string_view queue, std::string_view group,
                                 std::string_view name);

// JSON keys: labels, ids, keys (each left out when empty).
struct QueueSelector {
  util::MapStr Labels;
  std::vector<std::string> Ids;
  std::vector<std::string> Keys;

  // "ids:%v, keys:%v, labels:%v".
  std::string ToString() const;
};

}  // namespace qx::queue
