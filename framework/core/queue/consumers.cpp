// Consumer configurations in the bucket "queue_consumers": per queue id, one JSON object of
// consumers keyed group "-" name. Every reader and writer holds the one consumer lock.
#include <mutex>

#include "framework/core/errors/errors.h"
#include "framework/core/kv/kv.h"
#include "framework/core/queue/callbacks.h"
#include "framework/core/queue/queue.h"
#include "framework/core/util/bytes.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/runtime/mutex.h"

namespace qx::queue {

namespace {

// Process-wide state of this file: the consumer lock and the consumer-change callbacks.
struct Consumers {
  // Every access to "queue_consumers" below. Held across the store's calls, which may park
  // the task: a task mutex, so that a second task parks on it instead of blocking the
  // processor thread the first one needs.
  runtime::Mutex mu;
  std::mutex callbacks_mu;
  std::vector<ConsumerChangedCallback> callbacks;
};

Consumers& Global() {
  static Consumers* c = new Consumers();  // lives until the process ends
  return *c;
}

// The queue's consumers as stored (empty when none); the caller holds the lock.
Result<ConsumerMap> ReadLocked(std::string_view queue_id) {
  ConsumerMap out;
  Result<std::optional<std::string>> stored = kv::GetValue(kQueueConsumerBucket, queue_id);
  if (!stored) return stored.error();
  if (!stored->has_value() || (*stored)->empty()) return out;
  Result<value::Value> doc = json::Read(**stored);
  if (!doc) return doc.error();
  if (!doc->is_map()) return errors::Errorf("invalid consumers of queue %v: %T", queue_id, *doc);
  for (const value::MapEntry& e : doc->Entries()) {
    Result<ConsumerConfig> c = ConsumerConfig::FromValue(e.value);
    if (!c) return c.error();
    out.emplace(e.key, std::move(*c));
  }
  return out;
}

Error WriteLocked(std::string_view queue_id, const ConsumerMap& consumers) {
  value::Map doc;
  for (const auto& [key, c] : consumers) doc.Put(key, c.ToValue());
  Result<std::string> text = json::Write(value::Value(doc));
  if (!text) return text.error();
  return kv::AddValue(kQueueConsumerBucket, queue_id, *text);
}

ConsumerMap MustRead(std::string_view queue_id) {
  Consumers& g = Global();
  std::lock_guard lock(g.mu);
  Result<ConsumerMap> m = ReadLocked(queue_id);
  if (!m) throw Panic(m.error());
  return std::move(*m);
}

}  // namespace

std::pair<ConsumerConfig, bool> GetConsumerConfig(std::string_view queue_id, std::string_view group,
                                                  std::string_view name) {
  ConsumerMap all = MustRead(queue_id);
  auto it = all.find(std::string(group) + "-" + std::string(name));
  if (it == all.end()) return {ConsumerConfig{}, false};
  return {it->second, true};
}

std::pair<ConsumerMap, bool> GetConsumerConfigsByQueueID(std::string_view queue_id) {
  ConsumerMap all = MustRead(queue_id);
  bool found = !all.empty();
  return {std::move(all), found};
}

std::pair<ConsumerConfig, bool> GetConsumerConfigID(std::string_view queue_id,
                                                    std::string_view consumer_id) {
  for (auto& [key, c] : MustRead(queue_id)) {
    if (c.ID() == consumer_id) return {std::move(c), true};
  }
  return {ConsumerConfig{}, false};
}

Error SaveConsumerConfig(std::string_view queue_id, const ConsumerConfig& c) {
  Consumers& g = Global();
  ConsumerMap all;
  {
    std::lock_guard lock(g.mu);
    QX_ASSIGN_OR_RETURN(all, ReadLocked(queue_id));
    all[c.Key()] = c;
    QX_RETURN_IF_ERROR(WriteLocked(queue_id, all));
  }
  TriggerChangeEvent(queue_id, all, false);
  return Error();
}

Result<bool> RemoveConsumer(std::string_view queue_id, std::string_view consumer_key) {
  Consumers& g = Global();
  ConsumerMap all;
  {
    std::lock_guard lock(g.mu);
    Result<bool> exists = kv::ExistsKey(kQueueConsumerBucket, queue_id);
    if (!exists || !*exists) return errors::New("consumer not found");
    QX_ASSIGN_OR_RETURN(all, ReadLocked(queue_id));
    all.erase(std::string(consumer_key));
    QX_RETURN_IF_ERROR(WriteLocked(queue_id, all));
  }
  TriggerChangeEvent(queue_id, all, false);
  return true;
}

Result<bool> RemoveAllConsumers(const QueueConfigPtr& q) {
  if (!q || q->ID.empty()) throw Panic(errors::New("queue name can't be nil"));
  auto [consumers, found] = GetConsumerConfigsByQueueID(q->ID);
  for (const auto& [key, c] : consumers) {
    Result<bool> removed = RemoveConsumer(q->ID, c.Key());
    if (!removed) {
      log::Errorf("failed to remove consumer %v of queue %v: %v", c.Key(), q->ID, removed.error());
      return removed.error();
    }
    if (Error err = DeleteOffset(q, c)) {
      log::Errorf("delete consumer:%v %v, %v, %v, %v, %v", q->ID, c.Key(), *removed, err, key,
                  c.ToValue());
      return err;
    }
  }
  {
    Consumers& g = Global();
    std::lock_guard lock(g.mu);
    if (Error err = kv::DeleteKey(kQueueConsumerBucket, q->ID)) {
      log::Errorf("failed to delete the consumers of queue %v: %v", q->ID, err);
      return err;
    }
  }
  log::Debugf("success delete all consumers for queue:%v", q->ID);
  return true;
}

void RegisterConsumerChangedCallback(ConsumerChangedCallback fn) {
  Consumers& g = Global();
  std::lock_guard lock(g.callbacks_mu);
  g.callbacks.push_back(std::move(fn));
}

void TriggerChangeEvent(std::string_view queue_id, const ConsumerMap& consumers, bool async) {
  std::vector<ConsumerChangedCallback> callbacks;
  {
    Consumers& g = Global();
    std::lock_guard lock(g.callbacks_mu);
    callbacks = g.callbacks;
  }
  if (callbacks.empty()) return;
  auto run = [id = std::string(queue_id), consumers, callbacks] {
    for (const ConsumerChangedCallback& fn : callbacks) fn(id, consumers);
  };
  if (async) {
    detail::RunDetached("consumer change callback", std::move(run));
  } else {
    run();
  }
}

int64_t GetLastS3UploadFileNum(std::string_view queue_id) {
  Result<std::optional<std::string>> stored = kv::GetValue(kLastUploadBucket, queue_id);
  if (!stored) throw Panic(stored.error());
  if (!stored->has_value() || (*stored)->empty()) return -1;
  // A value shorter than 8 bytes is no stored number: read it as none rather than past its end.
  if ((*stored)->size() < 8) return -1;
  return util::BytesToInt64(**stored);
}

}  // namespace qx::queue
