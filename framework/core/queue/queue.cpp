#include "framework/core/queue/queue.h"

#include <mutex>
#include <unordered_map>

#include "framework/core/kv/kv.h"
#include "framework/core/util/strings.h"
#include "platform/format/format.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

namespace qx::queue {

const Error kErrNoQueueHandler = NewError("no queue handler was found");

namespace {

// Process-wide state of this package: the configuration caches and the backends.
struct State {
  std::mutex mu;
  std::unordered_map<std::string, QueueConfigPtr> by_name;
  std::unordered_map<std::string, QueueConfigPtr> by_id;
  std::unordered_map<std::string, std::shared_ptr<QueueHandler>> handlers;
};

State& Global() {
  static State* s = new State();  // lives until the process ends
  return *s;
}

QueueConfigPtr Cached(const std::unordered_map<std::string, QueueConfigPtr>& m,
                      std::string_view key) {
  auto it = m.find(std::string(key));
  return it == m.end() ? nullptr : it->second;
}

QueueConfigPtr ByName(std::string_view name) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mu);
  return Cached(s.by_name, name);
}

void Cache(const QueueConfigPtr& cfg) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!cfg->Name.empty()) s.by_name[cfg->Name] = cfg;
  if (!cfg->ID.empty()) s.by_id[cfg->ID] = cfg;
}

// By id: the cache, then the bucket "queue_configs".
QueueConfigPtr ByID(std::string_view id) {
  {
    State& s = Global();
    std::lock_guard<std::mutex> lock(s.mu);
    if (QueueConfigPtr c = Cached(s.by_id, id)) return c;
  }
  Result<std::optional<std::string>> stored = kv::GetValue(kQueueConfigBucket, id);
  if (!stored || !stored->has_value()) return nullptr;
  Result<value::Value> doc = json::Read(**stored);
  if (!doc) return nullptr;
  Result<QueueConfig> cfg = QueueConfig::FromValue(*doc);
  if (!cfg) return nullptr;
  auto ptr = std::make_shared<const QueueConfig>(std::move(*cfg));
  Cache(ptr);
  return ptr;
}

Result<std::shared_ptr<QueueHandler>> HandlerFor(const QueueConfigPtr& q) {
  if (!q || q->ID.empty()) return NewError("queue name can't be nil");
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.handlers.empty()) return kErrNoQueueHandler;
  auto it = s.handlers.find(q->Type);
  if (it == s.handlers.end()) {
    return format::Errorf("no handler registered for queue [%v][%v]", q->Name, q->Type);
  }
  return it->second;
}

}  // namespace

void RegisterQueueHandler(std::string_view type, std::shared_ptr<QueueHandler> handler) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mu);
  if (handler) {
    s.handlers[std::string(type)] = std::move(handler);
  } else {
    s.handlers.erase(std::string(type));
  }
}

void RegisterConfig(const QueueConfig& cfg) {
  auto ptr = std::make_shared<const QueueConfig>(cfg);
  Cache(ptr);
  if (kv::KVHandler()) {
    Result<std::string> text = json::Write(cfg.ToValue());
    if (text) {
      if (Error err = kv::AddValue(kQueueConfigBucket, cfg.ID, *text)) {
        log::Warnf("failed to save queue config [%v]: %v", cfg.Name, err);
      }
    }
  }
}

Result<QueueConfigPtr> GetOrInitConfig(std::string_view name) {
  if (name.empty()) return NewError("queue config key can't be empty");
  if (QueueConfigPtr c = ByName(name)) return c;
  if (QueueConfigPtr c = ByID(name)) return c;
  QueueConfig cfg{util::MD5digest(name), std::string(name), "dynamic", ""};
  RegisterConfig(cfg);
  return ByName(name);
}

QueueConfigPtr SmartGetConfig(std::string_view name_or_id) {
  if (QueueConfigPtr c = ByName(name_or_id)) return c;
  return ByID(name_or_id);
}

std::pair<ConsumerMap, bool> GetConsumerConfigsByQueueID(std::string_view queue_id) {
  ConsumerMap out;
  Result<std::optional<std::string>> stored = kv::GetValue(kQueueConsumerBucket, queue_id);
  if (!stored || !stored->has_value()) return {out, false};
  Result<value::Value> doc = json::Read(**stored);
  if (!doc || !doc->is_map()) return {out, false};
  for (const value::MapEntry& e : doc->Entries()) {
    Result<ConsumerConfig> c = ConsumerConfig::FromValue(e.value);
    if (c) out.emplace(e.key, std::move(*c));
  }
  bool found = !out.empty();
  return {std::move(out), found};
}

std::pair<ConsumerConfig, bool> GetConsumerConfig(std::string_view queue_id, std::string_view group,
                                                  std::string_view name) {
  auto [all, found] = GetConsumerConfigsByQueueID(queue_id);
  if (!found) return {ConsumerConfig{}, false};
  auto it = all.find(std::string(group) + "-" + std::string(name));
  if (it == all.end()) return {ConsumerConfig{}, false};
  return {it->second, true};
}

Result<Offset> LatestOffset(const QueueConfigPtr& q) {
  QX_ASSIGN_OR_RETURN(std::shared_ptr<QueueHandler> h, HandlerFor(q));
  return h->LatestOffset(*q);
}

Result<Offset> GetOffset(const QueueConfigPtr& q, const ConsumerConfig& c) {
  QX_ASSIGN_OR_RETURN(std::shared_ptr<QueueHandler> h, HandlerFor(q));
  return h->GetOffset(*q, c);
}

Result<int64_t> Depth(const QueueConfigPtr& q) {
  QX_ASSIGN_OR_RETURN(std::shared_ptr<QueueHandler> h, HandlerFor(q));
  return h->Depth(*q);
}

Result<Offset> GetEarlierOffsetStrByQueueID(std::string_view queue_id_or_name) {
  QueueConfigPtr q = ByID(queue_id_or_name);
  if (!q) q = ByName(queue_id_or_name);
  if (!q) return format::Errorf("queue [%v] was not found", queue_id_or_name);
  auto [consumers, found] = GetConsumerConfigsByQueueID(q->ID);
  Offset lowest;
  bool have = false;
  for (const auto& [key, c] : consumers) {
    Result<Offset> o = GetOffset(q, c);
    if (!o) continue;
    if (!have || o->Segment < lowest.Segment ||
        (o->Segment == lowest.Segment && o->Position < lowest.Position)) {
      lowest = *o;
      have = true;
    }
  }
  return lowest;
}

}  // namespace qx::queue
