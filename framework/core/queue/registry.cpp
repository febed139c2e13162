// The queue-configuration caches and their persistence in "queue_configs".
#include <mutex>
#include <unordered_map>

#include "framework/core/errors/errors.h"
#include "framework/core/kv/kv.h"
#include "framework/core/queue/callbacks.h"
#include "framework/core/queue/queue.h"
#include "framework/core/util/strings.h"
#include "framework/core/util/values.h"
#include "platform/format/format.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/runtime/time.h"

namespace qx::queue {

namespace {

// Process-wide state of this file: the caches by name and by id, and the change callbacks.
struct Caches {
  std::mutex mu;
  std::unordered_map<std::string, QueueConfigPtr> by_name;
  std::unordered_map<std::string, QueueConfigPtr> by_id;
  std::vector<ConfigChangedCallback> callbacks;
};

Caches& GlobalCaches() {
  static Caches* c = new Caches();  // lives until the process ends
  return *c;
}

QueueConfigPtr Find(const std::unordered_map<std::string, QueueConfigPtr>& m,
                    std::string_view key) {
  auto it = m.find(std::string(key));
  return it == m.end() ? nullptr : it->second;
}

// The wall-clock time as the stored "created" text: "2006-01-02 15:04:05.999999999 +0000 UTC".
// Only calendar time goes into a stored record; a monotonic reading means nothing to the next
// process that reads it.
std::string CreatedText() {
  util::Time now(runtime::WallNow());
  std::string rfc = now.String();  // "2006-01-02T15:04:05[.fraction]Z"
  rfc[10] = ' ';
  rfc.pop_back();
  return rfc + " +0000 UTC";
}

}  // namespace

void RegisterConfig(const QueueConfigPtr& q) {
  if (!q) throw Panic(errors::New("queue config can't be nil"));
  if (log::DebugSwitch()) {
    log::Infof("register queue config:%v,%v,%v", q->ID, q->Name,
               q->Labels() ? q->Labels()->String() : std::string());
  }
  if (q->Name.empty() && !q->ID.empty()) q->Name = q->ID;
  if (q->ID.empty()) {
    if (q->Name.empty()) throw Panic(errors::New("queue name is empty"));
    q->ID = util::MD5digest(q->Name);
  }
  Caches& c = GlobalCaches();
  std::vector<ConfigChangedCallback> callbacks;
  {
    std::lock_guard lock(c.mu);
    // A re-registration keeps the time of the first one.
    if (q->Created.empty()) {
      QueueConfigPtr earlier = Find(c.by_id, q->ID);
      q->Created = earlier && !earlier->Created.empty() ? earlier->Created : CreatedText();
    }
    log::Debugf("init new queue config:%v,%v", q->ID, q->Name);
    c.by_name[q->Name] = q;
    c.by_id[q->ID] = q;
    callbacks = c.callbacks;
  }
  Result<std::string> text = json::Write(q->ToValue());
  if (!text) throw Panic(text.error());
  if (Error err = kv::AddValue(kQueueConfigBucket, q->ID, *text)) throw Panic(err);
  if (!callbacks.empty()) {
    detail::RunDetached("queue_config_changed_callback", [q, callbacks] {
      for (const ConfigChangedCallback& fn : callbacks) fn(q);
    });
  }
}

QueueConfigPtr GetOrInitConfig(std::string_view key) {
  if (key.empty()) throw Panic(errors::New("queue config key can't be empty"));
  return AdvancedGetOrInitConfig("", key, std::nullopt);
}

bool LabelsChanged(const std::optional<util::MapStr>& stored,
                   const std::optional<util::MapStr>& next) {
  if (!next || next->empty()) return false;
  if (!stored || stored->size() < next->size()) return true;
  for (const value::MapEntry& e : next->map()) {
    const value::Value* old = stored->map().Find(e.key);
    if (!old || !(*old == e.value)) return true;
  }
  return false;
}

QueueConfigPtr AdvancedGetOrInitConfig(std::string_view type, std::string_view key,
                                       const std::optional<util::MapStr>& labels) {
  if (QueueConfigPtr found = SmartGetConfig(key)) {
    if (LabelsChanged(found->Labels(), labels)) {
      // The key may be the queue's id (found through the by-id lookup): the queue keeps the
      // name it was stored with, so only the labels change.
      found->ReplaceLabels(labels->Clone());
      RegisterConfig(found);
    }
    return found;
  }
  auto q = std::make_shared<QueueConfig>();
  q->Type = std::string(type);
  q->ID = util::MD5digest(key);
  q->Name = std::string(key);
  q->Source = "dynamic";
  if (labels) q->ReplaceLabels(labels->Clone());
  RegisterConfig(q);
  return q;
}

QueueConfigPtr GetConfigByKey(std::string_view name) {
  Caches& c = GlobalCaches();
  std::lock_guard lock(c.mu);
  return Find(c.by_name, name);
}

QueueConfigPtr GetConfigByUUID(std::string_view id) {
  Caches& c = GlobalCaches();
  {
    std::lock_guard lock(c.mu);
    if (QueueConfigPtr q = Find(c.by_id, id)) return q;
  }
  Result<std::optional<std::string>> stored = kv::GetValue(kQueueConfigBucket, id);
  if (!stored) throw Panic(stored.error());
  if (!stored->has_value() || (*stored)->empty()) return nullptr;
  Result<value::Value> doc = json::Read(**stored);
  if (!doc) throw Panic(doc.error());
  Result<QueueConfig> cfg = QueueConfig::FromValue(*doc);
  if (!cfg) throw Panic(cfg.error());
  if (cfg->ID.empty() || cfg->ID != id) return nullptr;
  if (log::DebugSwitch()) log::Debugf("get queue config from kv:%v,%v", id, **stored);
  auto q = std::make_shared<QueueConfig>(std::move(*cfg));
  std::lock_guard lock(c.mu);
  c.by_name[q->Name] = q;
  c.by_id[q->ID] = q;
  return q;
}

QueueConfigPtr SmartGetConfig(std::string_view key) {
  if (QueueConfigPtr q = GetConfigByKey(key)) return q;
  return GetConfigByUUID(key);
}

bool RemoveConfig(const QueueConfigPtr& q) {
  if (!q) throw Panic(errors::New("queue config can't be nil"));
  Caches& c = GlobalCaches();
  std::lock_guard lock(c.mu);
  c.by_name.erase(q->Name);
  c.by_id.erase(q->ID);
  return true;
}

std::map<std::string, QueueConfigPtr> GetAllConfigs() {
  Caches& c = GlobalCaches();
  std::lock_guard lock(c.mu);
  return std::map<std::string, QueueConfigPtr>(c.by_name.begin(), c.by_name.end());
}

std::string GetAllConfigBytes() {
  value::Map doc;
  for (const auto& [name, q] : GetAllConfigs()) doc.Put(name, q->ToValue());
  Result<std::string> text = json::Write(value::Value(doc));
  if (!text) throw Panic(text.error());
  return *text;
}

std::vector<QueueConfigPtr> GetConfigByLabels(const util::MapStr& labels) {
  std::vector<QueueConfigPtr> out;
  if (labels.empty()) return out;
  std::map<std::string, QueueConfigPtr> all = GetAllConfigs();
  for (const auto& [name, q] : all) {
    std::optional<util::MapStr> own = q->Labels();
    if (!own) continue;
    bool match = true;
    for (const value::MapEntry& e : labels.map()) {
      const value::Value* v = own->map().Find(e.key);
      if (!v || util::ToString(*v) != util::ToString(e.value)) {
        match = false;
        break;
      }
    }
    if (match) out.push_back(q);
  }
  if (log::DebugSwitch()) {
    value::List names;
    for (const QueueConfigPtr& q : out) names.Append(value::Value(q->Name));
    log::Debugf("get config by labels, filter: %v, queues: %v, total queues: %v", labels,
                value::Value(names), all.size());
  }
  return out;
}

std::vector<QueueConfigPtr> GetConfigBySelector(const QueueSelector& selector) {
  std::vector<QueueConfigPtr> out;
  for (const std::string& id : selector.Ids) {
    if (QueueConfigPtr q = GetConfigByUUID(id)) out.push_back(q);
  }
  for (const std::string& key : selector.Keys) {
    if (QueueConfigPtr q = GetConfigByKey(key)) out.push_back(q);
  }
  if (!selector.Labels.empty()) {
    for (QueueConfigPtr& q : GetConfigByLabels(selector.Labels)) out.push_back(std::move(q));
  }
  return out;
}

void RegisterConfigChangedCallback(ConfigChangedCallback fn) {
  Caches& c = GlobalCaches();
  std::lock_guard lock(c.mu);
  c.callbacks.push_back(std::move(fn));
}

}  // namespace qx::queue
