#include "framework/core/conditions/lag.h"

#include <charconv>

#include "framework/core/clustermeta/metadata.h"
#include "framework/core/conditions/diagnostics.h"
#include "framework/core/queue/queue.h"
#include "framework/core/util/strings.h"
#include "platform/base/trim.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::conditions {

namespace {

template <class... A>
void Trace(log::FormatText fmt, const A&... args) {
  if (log::DebugSwitch()) log::Tracef(fmt, args...);
}

bool Differs(const queue::Offset& a, const queue::Offset& b) { return !(a == b); }

}  // namespace

bool QueueHasLag::Check(const ValuesMap&) const {
  for (const std::string& entry : entries_) {
    std::string_view name = entry;
    int64_t allowed = 0;
    if (size_t gt = name.find('>'); gt != std::string_view::npos) {
      std::string_view depth = TrimSpaces(name.substr(gt + 1));
      name = TrimSpaces(name.substr(0, gt));
      auto [ptr, ec] = std::from_chars(depth.data(), depth.data() + depth.size(), allowed);
      if (ec != std::errc() || ptr != depth.data() + depth.size()) allowed = 0;
    }
    // The queue facade raises when it has no store or backend to ask; a check that cannot be
    // answered is false, as the other lookups here are.
    try {
      queue::QueueConfigPtr cfg = queue::GetOrInitConfig(name);
      auto [consumers, found] = queue::GetConsumerConfigsByQueueID(cfg->ID);
      if (log::DebugSwitch()) {
        for (const auto& [key, c] : consumers) {
          Trace("queue [%v] consumer key [%v] id [%v] group [%v] name [%v]", name, key, c.ID(),
                c.Group, c.Name);
        }
        Trace("queue [%v] has %v consumers, found: %v", name, consumers.size(), found);
      }
      if (found) {
        queue::Offset latest = queue::LatestOffset(cfg);
        queue::Offset earliest = queue::GetEarlierOffsetStrByQueueID(name);
        Trace("queue [%v] latest offset [%v] earliest consumer offset [%v]", name, latest.String(),
              earliest.String());
        return Differs(latest, earliest);
      }
      int64_t d = queue::Depth(cfg);
      Trace("queue [%v] depth %v, allowed %v", name, d, allowed);
      if (d > allowed) return true;
    } catch (const Panic& p) {
      Trace("queue [%v] cannot be read: %v", name, p.message());
      return false;
    }
  }
  return false;
}

std::string QueueHasLag::String() const { return detail::ListText("queue_has_lag: ", entries_); }

bool ConsumerHasLag::Check(const ValuesMap&) const {
  if (queue_.empty()) return false;
  try {
    queue::QueueConfigPtr cfg = queue::SmartGetConfig(queue_);
    if (!cfg) return false;
    queue::Offset latest = queue::LatestOffset(cfg);
    if (!group_.empty() && !consumer_.empty()) {
      auto [consumer, found] = queue::GetConsumerConfig(cfg->ID, group_, consumer_);
      if (!found) return false;
      Result<queue::Offset> committed = queue::GetOffset(cfg, consumer);
      if (!committed) {
        Trace("consumer [%v][%v] offset cannot be read: %v", group_, consumer_, committed.error());
        return false;
      }
      return !committed->Equals(latest);
    }
    return Differs(latest, queue::GetEarlierOffsetStrByQueueID(cfg->ID));
  } catch (const Panic& p) {
    Trace("queue [%v] cannot be read: %v", queue_, p.message());
    return false;
  }
}

std::string ConsumerHasLag::String() const {
  return format::Sprintf("[%v][%v] on [%v]", group_, consumer_, queue_);
}

bool ClusterAvailable::Check(const ValuesMap&) const {
  for (const std::string& id : ids_) {
    clustermeta::MetadataPtr md;
    try {
      md = clustermeta::GetMetadata(id);
    } catch (const Panic& p) {
      // An empty id in an assertion names no cluster: that check fails, the run goes on.
      Trace("cluster [%v] cannot be checked: %v", id, p.message());
      return false;
    }
    if (!md) return false;
    bool available = md->IsAvailable();
    Trace("checking cluster [%v] health [%v]", id, available);
    if (!available) return false;
  }
  return true;
}

std::string ClusterAvailable::String() const {
  return detail::ListText("cluster_available: ", ids_);
}

ConditionPtr NewQueueHasLagCondition(std::vector<std::string> entries) {
  return std::make_shared<QueueHasLag>(std::move(entries));
}

ConditionPtr NewConsumerHasLagCondition(const Fields& fields) {
  auto text = [&](std::string_view key) {
    const value::Value* v = fields.fields().Find(key);
    return v && v->is_string() ? std::string(v->AsString()) : std::string();
  };
  std::string q, g, n;
  if (fields.fields().Contains("queue")) {
    q = text("queue");
    if (fields.fields().Contains("group") && fields.fields().Contains("name")) {
      g = text("group");
      n = text("name");
    }
  }
  return std::make_shared<ConsumerHasLag>(std::move(q), std::move(g), std::move(n));
}

ConditionPtr NewClusterAvailableCondition(std::vector<std::string> ids) {
  return std::make_shared<ClusterAvailable>(std::move(ids));
}

}  // namespace qx::conditions
