// The queue facade: queue configurations (cached by name and id, stored in the key-value
// bucket "queue_configs"), consumer configurations (bucket "queue_consumers"), the fighting
// list of consumers held by clients, and the queue operations forwarded to the backends of
// handler.h.
//
//   QueueConfigPtr q = GetOrInitConfig("logging");   // made, registered and stored when new
//   IgnoreError(Push(q, bytes));
//
// Raises (qx::Panic): a missing configuration or empty id ("queue name can't be nil"), a
// missing backend (kErrNoQueueHandler, "no handler registered for queue [%v][%v]"), the
// key-value facade's refusal and store read or decode errors in the configuration and consumer
// reads, "queue config key can't be empty", "queue name is empty", "queue config can't be
// nil", "queue [%v] was not found", "consumer can't be nil", "clientID can't be nil".
// Backend errors and contention are given back as errors.
//
// Process-wide state of this package (registry.cpp, consumers.cpp, handler.cpp): the two
// configuration caches and the fighting list (one mutex each), the consumer-configuration
// lock taken by every reader and writer of "queue_consumers", the change-callback lists.
// Configuration-change callbacks run on a task of their own; consumer-change callbacks on the
// caller's task or, asked so, on a new task.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/queue/config.h"
#include "framework/core/queue/handler.h"
#include "framework/core/queue/offset.h"
#include "framework/core/util/mapstr.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::queue {

inline constexpr std::string_view kQueueConfigBucket = "queue_configs";
inline constexpr std::string_view kQueueConsumerBucket = "queue_consumers";
inline constexpr std::string_view kLastUploadBucket = "last_success_file_for_queue";

using ConsumerMap = std::map<std::string, ConsumerConfig>;  // by ConsumerConfig::Key()

// ---- queue operations

// Counted as "queue" "<id>.push" or "<id>.push_error".
Error Push(const QueueConfigPtr& q, std::string_view data);
int64_t Depth(const QueueConfigPtr& q);
Error Destroy(const QueueConfigPtr& q);
// "invalid queue config" for a missing one (given, not raised); "queue type [<type>] does not
// support purging" when the backend cannot.
Error EmptyQueue(const QueueConfigPtr& q);
uint64_t GetStorageSize(std::string_view name);
Offset LatestOffset(const QueueConfigPtr& q);
Result<Offset> GetOffset(const QueueConfigPtr& q, const ConsumerConfig& c);
Error DeleteOffset(const QueueConfigPtr& q, const ConsumerConfig& c);
// The backend's commit when this consumer is among the queue's stored consumers; otherwise
// false and "consumer <key> for queue <id> was not found".
Result<bool> CommitOffset(const QueueConfigPtr& q, const ConsumerConfig& c, const Offset& o);
// Acquires the consumer for the client through the fighting list: held by another client it
// fails with "the consumer is in fighting list", or, once that holder has been idle longer
// than ConsumeTimeoutInSeconds, with the "expired" error that also drops the hold. The hold
// is taken before the backend is asked, so of two clients asking at once one is refused; a
// backend that refuses gives the new hold back.
Result<std::shared_ptr<ConsumerAPI>> AcquireConsumer(const QueueConfigPtr& q,
                                                     const ConsumerConfig& c,
                                                     std::string_view client_id);
Error ReleaseConsumer(const QueueConfigPtr& q, const ConsumerConfig& c,
                      const std::shared_ptr<ConsumerAPI>& consumer);
// The number of the queue's consumers and the earliest offset they committed (lowest segment,
// then lowest position, with that offset's version); consumers whose offset cannot be read
// are skipped. The queue is looked up by id, then by name.
std::pair<size_t, Offset> GetEarlierOffsetByQueueID(std::string_view id_or_name);
Offset GetEarlierOffsetStrByQueueID(std::string_view id_or_name);

// ---- queue configurations

// Fills in name and id (the MD5 of the name), keeps the Created of an earlier registration
// of the same id (else stamps the wall-clock time), caches and stores the configuration and
// runs the change callbacks.
void RegisterConfig(const QueueConfigPtr& q);
QueueConfigPtr GetOrInitConfig(std::string_view key);
// The configuration of the key (a name or an id); a found one whose labels changed takes the
// new labels (and is registered again, keeping its name); a new one is made with the type,
// the MD5 of the key as id, the key as name and source "dynamic".
QueueConfigPtr AdvancedGetOrInitConfig(std::string_view type, std::string_view key,
                                       const std::optional<util::MapStr>& labels);
QueueConfigPtr GetConfigByKey(std::string_view name);
QueueConfigPtr GetConfigByUUID(std::string_view id);
QueueConfigPtr SmartGetConfig(std::string_view key);
// Drops the configuration from both caches (the stored record stays).
bool RemoveConfig(const QueueConfigPtr& q);
std::map<std::string, QueueConfigPtr> GetAllConfigs();
// The compact JSON of GetAllConfigs (name to configuration).
std::string GetAllConfigBytes();
std::vector<QueueConfigPtr> GetConfigBySelector(const QueueSelector& selector);
// Cached configurations whose labels hold every filter key with the same text form.
std::vector<QueueConfigPtr> GetConfigByLabels(const util::MapStr& labels);
// Whether `next` labels differ from `stored` ones (see AdvancedGetOrInitConfig).
bool LabelsChanged(const std::optional<util::MapStr>& stored,
                   const std::optional<util::MapStr>& next);

using ConfigChangedCallback = std::function<void(const QueueConfigPtr&)>;
void RegisterConfigChangedCallback(ConfigChangedCallback fn);

// ---- consumer configurations

std::pair<ConsumerConfig, bool> GetConsumerConfig(std::string_view queue_id, std::string_view group,
                                                  std::string_view name);
std::pair<ConsumerMap, bool> GetConsumerConfigsByQueueID(std::string_view queue_id);
std::pair<ConsumerConfig, bool> GetConsumerConfigID(std::string_view queue_id,
                                                    std::string_view consumer_id);
// Stores the consumer among the queue's consumers (what a backend does when a consumer joins).
Error SaveConsumerConfig(std::string_view queue_id, const ConsumerConfig& c);
Result<bool> RemoveConsumer(std::string_view queue_id, std::string_view consumer_key);
Result<bool> RemoveAllConsumers(const QueueConfigPtr& q);

using ConsumerChangedCallback = std::function<void(std::string_view, const ConsumerMap&)>;
void RegisterConsumerChangedCallback(ConsumerChangedCallback fn);
void TriggerChangeEvent(std::string_view queue_id, const ConsumerMap& consumers, bool async);

// The last uploaded file number of a disk queue (-1 when none is stored).
int64_t GetLastS3UploadFileNum(std::string_view queue_id);

}  // namespace qx::queue
