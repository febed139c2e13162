// The queue operations: forwarded to the queue's backend, counted through the metrics facade.
#include <mutex>
#include <unordered_map>

#include "framework/core/errors/errors.h"
#include "framework/core/queue/queue.h"
#include "framework/core/stats/stats.h"
#include "platform/log/log.h"
#include "platform/runtime/time.h"

namespace qx::queue {

namespace {

// Process-wide state of this file: the fighting list, from queue id followed directly by the
// consumer's key to the id of the client holding that consumer.
struct FightingList {
  std::mutex mu;
  std::unordered_map<std::string, std::string> holders;
};

FightingList& Fighting() {
  static FightingList* f = new FightingList();  // lives until the process ends
  return *f;
}

const QueueConfig& Checked(const QueueConfigPtr& q) {
  if (!q || q->ID.empty()) throw Panic(errors::New("queue name can't be nil"));
  return *q;
}

void CountConsumer(const QueueConfig& q, const ConsumerConfig& c, std::string_view what) {
  stats::Increment("consumer", {q.ID, c.ID(), what});
}

}  // namespace

Error Push(const QueueConfigPtr& q, std::string_view data) {
  const QueueConfig& cfg = Checked(q);
  Error err = GetHandlerByType(cfg.Type)->Push(cfg.ID, data);
  stats::Increment("queue", {cfg.ID, err ? "push_error" : "push"});
  return err;
}

int64_t Depth(const QueueConfigPtr& q) {
  const QueueConfig& cfg = Checked(q);
  int64_t depth = GetSimpleHandler(cfg)->Depth(cfg.ID);
  if (log::DebugSwitch()) stats::Increment("queue", {cfg.ID, "call_depth"});
  return depth;
}

Error Destroy(const QueueConfigPtr& q) {
  const QueueConfig& cfg = Checked(q);
  return GetHandlerByType(cfg.Type)->Destroy(cfg.ID);
}

Error EmptyQueue(const QueueConfigPtr& q) {
  if (!q || q->ID.empty()) return errors::New("invalid queue config");
  auto purge = std::dynamic_pointer_cast<QueuePurgeAPI>(GetHandlerByType(q->Type));
  if (!purge) return errors::Errorf("queue type [%v] does not support purging", q->Type);
  return purge->Empty(q->ID);
}

uint64_t GetStorageSize(std::string_view name) {
  if (name.empty()) throw Panic(errors::New("queue name can't be nil"));
  QueueConfigPtr q = SmartGetConfig(name);
  if (!q) throw Panic(errors::Errorf("queue [%v] was not found", name));
  return GetAdvancedHandler(*q)->GetStorageSize(name);
}

Offset LatestOffset(const QueueConfigPtr& q) {
  const QueueConfig& cfg = Checked(q);
  return GetAdvancedHandler(cfg)->LatestOffset(cfg);
}

Result<Offset> GetOffset(const QueueConfigPtr& q, const ConsumerConfig& c) {
  const QueueConfig& cfg = Checked(q);
  return GetAdvancedHandler(cfg)->GetOffset(cfg, c);
}

Error DeleteOffset(const QueueConfigPtr& q, const ConsumerConfig& c) {
  const QueueConfig& cfg = Checked(q);
  return GetAdvancedHandler(cfg)->DeleteOffset(cfg, c);
}

Result<bool> CommitOffset(const QueueConfigPtr& q, const ConsumerConfig& c, const Offset& o) {
  const QueueConfig& cfg = Checked(q);
  // This consumer must be one of the queue's: a commit for a consumer that was removed (while
  // others remain) would bring back an offset nobody reads.
  if (!GetConsumerConfig(cfg.ID, c.Group, c.Name).second) {
    return errors::Errorf("consumer %v for queue %v was not found", c.Key(), cfg.ID);
  }
  return GetAdvancedHandler(cfg)->CommitOffset(cfg, c, o);
}

Result<std::shared_ptr<ConsumerAPI>> AcquireConsumer(const QueueConfigPtr& q,
                                                     const ConsumerConfig& c,
                                                     std::string_view client_id) {
  const QueueConfig& cfg = Checked(q);
  if (client_id.empty()) throw Panic(errors::New("clientID can't be nil"));
  std::string key = cfg.ID + c.Key();
  FightingList& f = Fighting();
  std::string holder;
  bool claimed = false;
  {
    // The hold is taken before the backend is asked, in the same step as the check: two
    // clients asking at once must not both pass it and both read the consumer.
    std::lock_guard lock(f.mu);
    auto [it, inserted] = f.holders.try_emplace(key, client_id);
    if (!inserted) holder = it->second;
    claimed = inserted;
  }
  if (!claimed && holder != client_id) {
    std::optional<util::Time> last = c.GetLastActiveTime();
    if (c.ConsumeTimeoutInSeconds > 0 && last) {
      int64_t idle =
          std::chrono::duration_cast<std::chrono::seconds>(util::Time(runtime::WallNow()) - *last)
              .count();
      if (idle > c.ConsumeTimeoutInSeconds) {
        {
          std::lock_guard lock(f.mu);
          f.holders.erase(key);
        }
        CountConsumer(cfg, c, "expired");
        return errors::Errorf(
            "consumer:%v is already in fighting list, but expired in: %v, remove it from the "
            "fighting list",
            c.Key(), idle);
      }
    }
    CountConsumer(cfg, c, "contend");
    return errors::New("the consumer is in fighting list");
  }
  // A hold taken above is given back on every way out but success (a refusing backend, or
  // none to ask at all), unless another client has taken over since.
  struct GiveBack {
    FightingList& f;
    const std::string& key;
    std::string_view client_id;
    bool armed;
    ~GiveBack() {
      if (!armed) return;
      std::lock_guard lock(f.mu);
      if (auto it = f.holders.find(key); it != f.holders.end() && it->second == client_id) {
        f.holders.erase(it);
      }
    }
  } give_back{f, key, client_id, claimed};
  Result<std::shared_ptr<ConsumerAPI>> consumer = GetAdvancedHandler(cfg)->AcquireConsumer(cfg, c);
  if (!consumer) {
    CountConsumer(cfg, c, "error_on_acquire");
    return consumer.error();
  }
  give_back.armed = false;
  {
    std::lock_guard lock(f.mu);
    f.holders[key] = std::string(client_id);
  }
  CountConsumer(cfg, c, "acquired");
  return consumer;
}

Error ReleaseConsumer(const QueueConfigPtr& q, const ConsumerConfig& c,
                      const std::shared_ptr<ConsumerAPI>& consumer) {
  const QueueConfig& cfg = Checked(q);
  {
    FightingList& f = Fighting();
    std::lock_guard lock(f.mu);
    f.holders.erase(cfg.ID + c.Key());
  }
  CountConsumer(cfg, c, "released");
  return GetAdvancedHandler(cfg)->ReleaseConsumer(cfg, c, consumer);
}

std::pair<size_t, Offset> GetEarlierOffsetByQueueID(std::string_view id_or_name) {
  QueueConfigPtr q = GetConfigByUUID(id_or_name);
  if (!q) {
    q = GetConfigByKey(id_or_name);
    if (q && log::DebugSwitch()) {
      log::Tracef("[%v] is not a valid uuid, found as key, continue as [%v]", id_or_name, q->ID);
    }
  }
  if (!q) throw Panic(errors::Errorf("queue [%v] was not found", id_or_name));
  auto [consumers, found] = GetConsumerConfigsByQueueID(q->ID);
  if (!found) {
    if (log::DebugSwitch()) log::Debugf("no consumer found for queue [%v]", q->ID);
    return {0, Offset{}};
  }
  Offset earliest;
  bool have = false;
  for (const auto& [key, c] : consumers) {
    Result<Offset> o = GetOffset(q, c);
    if (!o) continue;
    if (!have || o->Segment < earliest.Segment ||
        (o->Segment == earliest.Segment && o->Position < earliest.Position)) {
      earliest = *o;
      have = true;
    }
  }
  return {consumers.size(), earliest};
}

Offset GetEarlierOffsetStrByQueueID(std::string_view id_or_name) {
  return GetEarlierOffsetByQueueID(id_or_name).second;
}

}  // namespace qx::queue
