// In-memory stand-ins for a key-value store and a queue backend, for tests of the queue
// facade and of the code above it.
//
//   auto store = std::make_shared<MemoryStore>();
//   auto backend = std::make_shared<MemoryBackend>();
//   kv::RegisterKVHandler(store);
//   queue::RegisterHandler("", backend);
//   ... backend->messages[q->ID] holds what Push stored; backend->destroy_error fails Destroy.
//
// - The fields are public on purpose: a test arranges and inspects them directly.
// - Not thread-safe: one test task at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/errors/errors.h"
#include "framework/core/kv/kv.h"
#include "framework/core/queue/handler.h"
#include "framework/core/queue/offset.h"
#include "framework/core/stats/stats.h"

namespace qx::queue {

// A key-value store in a map keyed "<bucket>/<key>", counting its writes.
class MemoryStore : public kv::KVStore {
 public:
  Result<std::optional<std::string>> GetValue(std::string_view b, std::string_view k) override;
  Error AddValue(std::string_view b, std::string_view k, std::string_view v) override;
  Result<bool> ExistsKey(std::string_view b, std::string_view k) override;
  Error DeleteKey(std::string_view b, std::string_view k) override;
  static std::string Key(std::string_view b, std::string_view k);

  std::map<std::string, std::string> data;
  int writes = 0;
};

// A backend keeping, per queue id, the pushed messages (their positions in segment 0 are
// their indexes) and, per consumer key, one committed offset. Each *_error field, when set,
// is what that operation gives instead of doing anything.
class MemoryBackend : public SimpleQueueAPI, public AdvancedQueueAPI {
 public:
  Error Close(std::string_view) override { return Error(); }
  Error Destroy(std::string_view name) override;
  // The ids of queues that hold messages or were pushed to.
  std::vector<std::string> GetQueues() override;
  // storage[name], 0 when unset.
  uint64_t GetStorageSize(std::string_view name) override;
  Error Init(std::string_view) override { return Error(); }
  std::string Name() override { return "memory"; }
  // Calls on_push (when set), keeps the message, then gives push_error.
  Error Push(std::string_view name, std::string_view data) override;
  int64_t Depth(std::string_view name) override;
  std::pair<std::string, bool> Pop(std::string_view, std::chrono::milliseconds) override {
    return {"", false};
  }
  // A consumer reading messages[q.ID] (see MemoryConsumer); acquire_error when set.
  Result<std::shared_ptr<ConsumerAPI>> AcquireConsumer(const QueueConfig& q,
                                                       const ConsumerConfig& c) override;
  Result<std::shared_ptr<ProducerAPI>> AcquireProducer(const QueueConfig&) override {
    return errors::New("no producers");
  }
  Result<bool> CommitOffset(const QueueConfig&, const ConsumerConfig& c, const Offset& o) override;
  Error DeleteOffset(const QueueConfig&, const ConsumerConfig& c) override;
  // "no offset" for a consumer that never committed.
  Result<Offset> GetOffset(const QueueConfig&, const ConsumerConfig& c) override;
  Offset LatestOffset(const QueueConfig&) override { return latest; }
  Error ReleaseConsumer(const QueueConfig&, const ConsumerConfig&,
                        const std::shared_ptr<ConsumerAPI>&) override;
  Error ReleaseProducer(const QueueConfig&, const std::shared_ptr<ProducerAPI>&) override {
    return Error();
  }

  std::map<std::string, std::vector<std::string>> messages;
  std::map<std::string, uint64_t> storage;
  std::map<std::string, Offset> offsets;
  Offset latest{9, 9, 0};
  int acquired = 0;
  int released = 0;
  Error destroy_error;
  Error delete_offset_error;
  Error commit_error;
  Error acquire_error;
  Error push_error;
  std::function<void()> on_push;
  // When set, a consumer's FetchMessages raises qx::Panic with this text.
  std::string fetch_panic;
};

// A backend that can also empty a queue (empty_error when set).
class PurgingMemoryBackend : public MemoryBackend, public QueuePurgeAPI {
 public:
  Error Empty(std::string_view name) override;
  Error empty_error;
};

// Reads a queue's messages from a position of segment 0 on; a fetch that gives fewer than
// asked for reports a time-out, and one at the end gives kErrEmptyQueue. Lives no longer than
// its backend.
class MemoryConsumer : public ConsumerAPI {
 public:
  MemoryConsumer(const MemoryBackend* backend, const std::vector<std::string>* messages)
      : backend_(backend), messages_(messages) {}
  Error Close() override { return Error(); }
  Error CommitOffset(const Offset&) override { return Error(); }
  Result<std::pair<std::vector<Message>, bool>> FetchMessages(Context* ctx, int64_t max) override;
  Error ResetOffset(int64_t segment, int64_t position) override;

 private:
  const MemoryBackend* backend_;
  const std::vector<std::string>* messages_;
  int64_t position_ = 0;
};

// A metrics provider that keeps timestamps (as a provider must for consumer expiry and
// last-active times) and counts.
class TimestampProvider : public stats::StatsInterface {
 public:
  void Absolute(std::string_view, std::string_view, int64_t) override {}
  void Decrement(std::string_view, std::string_view) override {}
  void DecrementBy(std::string_view, std::string_view, int64_t) override {}
  void Gauge(std::string_view, std::string_view, int64_t) override {}
  Result<stats::Time> GetTimestamp(std::string_view category, std::string_view key) override;
  void Increment(std::string_view, std::string_view) override {}
  void IncrementBy(std::string_view category, std::string_view key, int64_t n) override;
  void RecordTimestamp(std::string_view category, std::string_view key, stats::Time t) override;
  int64_t Stat(std::string_view, std::string_view) override { return 0; }
  std::string StatsAll() override { return ""; }
  void Timing(std::string_view, std::string_view, int64_t) override {}
  // The count under "<category>:<key>".
  int64_t Count(const std::string& key);

 private:
  std::mutex mu_;
  std::map<std::string, stats::Time> times_;
  std::map<std::string, int64_t> counts_;
};

// One TimestampProvider, registered with the metrics facade on the first call (providers
// cannot be removed, so it stays for the rest of the test process).
TimestampProvider& RegisteredTimestampProvider();

}  // namespace qx::queue
