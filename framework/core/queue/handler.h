// The interfaces a queue backend implements, and the backend registry.
//
// A backend registers under a type name (RegisterHandler); a queue's backend is the one of its
// Type, else the default backend. The facade passes the queue's id wherever an operation
// takes a queue name (GetStorageSize apart). Optional abilities are further interfaces the
// backend class also derives from: SimpleQueueAPI (depth, pop), AdvancedQueueAPI (offsets,
// consumers, producers), QueuePurgeAPI (emptying).
//
// The registry is process-wide state of this package (handler.cpp), behind one mutex. This
// program registers no backend, so every lookup raises kErrNoQueueHandler.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/queue/config.h"
#include "framework/core/queue/offset.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::queue {

// "no queue handler was found"
extern const Error kErrNoQueueHandler;
// "empty queue": what a backend gives for a queue without a message.
extern const Error kErrEmptyQueue;

class QueueAPI {
 public:
  virtual ~QueueAPI() = default;
  virtual Error Close(std::string_view name) = 0;
  virtual Error Destroy(std::string_view name) = 0;
  virtual std::vector<std::string> GetQueues() = 0;
  virtual uint64_t GetStorageSize(std::string_view name) = 0;
  virtual Error Init(std::string_view name) = 0;
  virtual std::string Name() = 0;
  virtual Error Push(std::string_view name, std::string_view data) = 0;
};

class SimpleQueueAPI : public virtual QueueAPI {
 public:
  virtual int64_t Depth(std::string_view name) = 0;
  // The message and true, or false when none came within the time-out.
  virtual std::pair<std::string, bool> Pop(std::string_view name,
                                           std::chrono::milliseconds timeout) = 0;
};

class ConsumerAPI {
 public:
  virtual ~ConsumerAPI() = default;
  virtual Error Close() = 0;
  virtual Error CommitOffset(const Offset& offset) = 0;
  // The messages, a time-out flag and an error.
  virtual Result<std::pair<std::vector<Message>, bool>> FetchMessages(Context* ctx,
                                                                      int64_t max) = 0;
  virtual Error ResetOffset(int64_t segment, int64_t position) = 0;
};

class ProducerAPI {
 public:
  virtual ~ProducerAPI() = default;
  virtual Error Close() = 0;
  virtual Result<std::vector<ProduceResponse>> Produce(const std::vector<ProduceRequest>& reqs) = 0;
};

class AdvancedQueueAPI : public virtual QueueAPI {
 public:
  virtual Result<std::shared_ptr<ConsumerAPI>> AcquireConsumer(const QueueConfig& q,
                                                               const ConsumerConfig& c) = 0;
  virtual Result<std::shared_ptr<ProducerAPI>> AcquireProducer(const QueueConfig& q) = 0;
  virtual Result<bool> CommitOffset(const QueueConfig& q, const ConsumerConfig& c,
                                    const Offset& offset) = 0;
  virtual Error DeleteOffset(const QueueConfig& q, const ConsumerConfig& c) = 0;
  virtual Result<Offset> GetOffset(const QueueConfig& q, const ConsumerConfig& c) = 0;
  virtual Offset LatestOffset(const QueueConfig& q) = 0;
  virtual Error ReleaseConsumer(const QueueConfig& q, const ConsumerConfig& c,
                                const std::shared_ptr<ConsumerAPI>& consumer) = 0;
  virtual Error ReleaseProducer(const QueueConfig& q,
                                const std::shared_ptr<ProducerAPI>& producer) = 0;
};

class QueuePurgeAPI {
 public:
  virtual ~QueuePurgeAPI() = default;
  virtual Error Empty(std::string_view name) = 0;
};

// Registers the backend of queues of `type` (nullptr removes it).
void RegisterHandler(std::string_view type, std::shared_ptr<QueueAPI> handler);
// Makes `handler` the backend of types without one of their own (nullptr: none).
void RegisterDefaultHandler(std::shared_ptr<QueueAPI> handler);

// The backend of the type, else the default one; raises kErrNoQueueHandler when neither
// exists.
std::shared_ptr<QueueAPI> GetHandlerByType(std::string_view type);
// The queue's backend as a simple or advanced one; a backend without that interface raises
// "no handler registered for queue [<name>][<type>]".
std::shared_ptr<SimpleQueueAPI> GetSimpleHandler(const QueueConfig& q);
std::shared_ptr<AdvancedQueueAPI> GetAdvancedHandler(const QueueConfig& q);

// Each registered type and its backend's queue names (with the debug switch on, counted as
// "queue" "<type>.get_queues").
std::map<std::string, std::vector<std::string>> GetQueues();

}  // namespace qx::queue
