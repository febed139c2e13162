// Helpers shared by the queue route handlers (internal to this package).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/queue/queue.h"
#include "framework/core/webapi/server_types.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::queue::detail {

// Rewrites the node's queue metadata file; raises when there is no environment or the file
// cannot be written.
void PersistMetadata();

// The queue (by name or id) and the consumer with the id among its consumers; either may be
// null / not found.
struct QueueAndConsumer {
  QueueConfigPtr queue;
  ConsumerConfig consumer;
  bool found = false;  // both found
};
QueueAndConsumer FindQueueAndConsumer(std::string_view queue_key, std::string_view consumer_id);

// Drops the consumer's configuration, then its offset. Errors: "failed to delete consumer
// config, err: <cause>", "failed to delete offset, err: <cause>".
Error DeleteQueueConsumer(const QueueConfigPtr& q, const ConsumerConfig& c);

// Deletes the queue: its consumers, its storage, then its cached configuration, then the
// metadata file is rewritten. Errors: "failed to remove consumers for queue [<name>]: <cause>",
// "failed to destroy queue [<name>]: <cause>" (each also logged); the queue then stays.
Error DeleteQueueConfig(const QueueConfigPtr& q);

// The "selector" of a by-query request body, or nothing when the body names none. Errors:
// the body's decoding error, and texts naming a member of the wrong kind.
Result<std::optional<QueueSelector>> ReadSelectorRequest(webapi::Request& r);

// The queues a selector names, each once, in the order first named.
std::vector<QueueConfigPtr> SelectQueues(const QueueSelector& selector);

// The failures joined by "; ".
std::string JoinErrors(const std::vector<Error>& errs);

}  // namespace qx::queue::detail
