// Queue configurations and the queue API over registered queue backends.
//
// Configurations are cached process-wide by name and by id (guarded by one mutex); a cache
// miss by id reads the key-value bucket "queue_configs", and consumers are read from the
// bucket "queue_consumers" under the queue's id (a JSON object of consumers keyed
// group "-" name). Backends are registered per queue type with RegisterQueueHandler; offsets
// and depths come from the backend of the queue's type. While no key-value store is
// registered the bucket reads find nothing; while no backend is registered every backend
// read is refused with kErrNoQueueHandler.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "framework/core/queue/types.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::queue {

inline constexpr std::string_view kQueueConfigBucket = "queue_configs";
inline constexpr std::string_view kQueueConsumerBucket = "queue_consumers";

// "no queue handler was found"
extern const Error kErrNoQueueHandler;

using QueueConfigPtr = std::shared_ptr<const QueueConfig>;
using ConsumerMap = std::map<std::string, ConsumerConfig>;  // by ConsumerConfig::Key()

// A queue backend.
class QueueHandler {
 public:
  virtual ~QueueHandler() = default;
  virtual Result<Offset> LatestOffset(const QueueConfig& q) = 0;
  virtual Result<Offset> GetOffset(const QueueConfig& q, const ConsumerConfig& c) = 0;
  virtual Result<int64_t> Depth(const QueueConfig& q) = 0;
};

// Registers the backend of queues of `type` (nullptr removes it).
void RegisterQueueHandler(std::string_view type, std::shared_ptr<QueueHandler> handler);

// Caches the configuration under its name and id and stores it in "queue_configs" when a
// key-value store is registered (a refused store write leaves the cache as it is).
void RegisterConfig(const QueueConfig& cfg);

// The queue's configuration by name, then by id; when none exists one is made (id: the MD5
// digest of the name in lower-case hex; source "dynamic"), registered and given. An empty
// name: "queue config key can't be empty".
Result<QueueConfigPtr> GetOrInitConfig(std::string_view name);
// By name, then by id; nullptr when neither finds one.
QueueConfigPtr SmartGetConfig(std::string_view name_or_id);
// The queue's consumers, and whether any exist.
std::pair<ConsumerMap, bool> GetConsumerConfigsByQueueID(std::string_view queue_id);
// One consumer, and whether it was found.
std::pair<ConsumerConfig, bool> GetConsumerConfig(std::string_view queue_id, std::string_view group,
                                                  std::string_view name);

// Backend reads. A missing configuration or an empty id: "queue name can't be nil"; no
// backend registered at all: kErrNoQueueHandler; none for the queue's type:
// "no handler registered for queue [<name>][<type>]".
Result<Offset> LatestOffset(const QueueConfigPtr& q);
Result<Offset> GetOffset(const QueueConfigPtr& q, const ConsumerConfig& c);
Result<int64_t> Depth(const QueueConfigPtr& q);

// The lowest committed offset over the queue's consumers (lowest segment, then lowest
// position, with that offset's version; consumers whose offset cannot be read are skipped);
// the zero offset when the queue has no consumers. "queue [<id>] was not found" when the
// queue is found neither by id nor by name.
Result<Offset> GetEarlierOffsetStrByQueueID(std::string_view queue_id_or_name);

}  // namespace qx::queue
