// The statistics routes.
#include <chrono>

#include "framework/core/errors/errors.h"
#include "framework/core/queue/queue.h"
#include "framework/core/util/bytes.h"
#include "framework/modules/queue/api.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::queue {

namespace {

constexpr std::string_view kKafkaType = "kafka";

struct Switches {
  std::string metadata;
  std::string consumers;
  std::string use_key;
};

Switches ReadSwitches(API& api, webapi::Request& r) {
  return Switches{api.Get(r, "metadata", "true"), api.Get(r, "consumers", "true"),
                  api.Get(r, "use_key", "false")};
}

// The queue's configuration; a "kafka" queue that none names is made and registered with the
// text as its id and name.
Result<QueueConfigPtr> FindConfig(std::string_view type, std::string_view queue) {
  if (type == kKafkaType) {
    if (QueueConfigPtr q = GetConfigByUUID(queue)) return q;
    auto q = std::make_shared<QueueConfig>();
    q->ID = std::string(queue);
    q->Name = std::string(queue);
    q->Type = std::string(kKafkaType);
    RegisterConfig(q);
    return q;
  }
  if (QueueConfigPtr q = SmartGetConfig(queue)) return q;
  return errors::Errorf("queue [%v] was not found", queue);
}

value::Value ConsumerEntry(const QueueConfigPtr& q, const ConsumerConfig& c) {
  value::Map entry{{"source", c.Source}, {"id", c.ID()}, {"group", c.Group}, {"name", c.Name}};
  if (std::optional<util::Time> last = c.GetLastActiveTime()) {
    // RFC 3339 with whole seconds.
    entry.Put("last_active",
              util::Time(std::chrono::floor<std::chrono::seconds>(last->time_point())).String());
  }
  if (Result<Offset> o = GetOffset(q, c)) entry.Put("offset", o->EncodeToString());
  return entry;
}

// Enters the statistics of one queue into `out`.
Error GetQueueStats(std::string_view type, std::string_view queue, const Switches& sw,
                    value::Map& out) {
  QX_ASSIGN_OR_RETURN(QueueConfigPtr q, FindConfig(type, queue));
  value::Map stats;
  if (q->Type == "disk" || q->Type.empty()) {
    uint64_t size = GetStorageSize(queue);
    stats.Put("storage",
              value::Map{{"local_usage", util::ByteSize(size)}, {"local_usage_in_bytes", size}});
  }
  if (sw.metadata != "false") stats.Put("metadata", q->ToValue());
  bool listed = false;
  if (sw.consumers != "false") {
    // Consumers are kept under the queue's id, whichever key the caller named it by.
    auto [consumers, found] = GetConsumerConfigsByQueueID(q->ID);
    if (!consumers.empty()) {
      value::List list;
      for (const auto& [key, c] : consumers) list.Append(ConsumerEntry(q, c));
      stats.Put("consumers", list);
      stats.Put("messages", Depth(q));
      stats.Put("earliest_consumer_offset", GetEarlierOffsetStrByQueueID(q->ID).String());
      stats.Put("offset", LatestOffset(q).String());
      stats.Put("synchronization", value::Map{{"latest_segment", GetLastS3UploadFileNum(q->ID)}});
      listed = true;
    }
  }
  if (!listed) stats.Put("depth", Depth(q));
  out.Put(sw.use_key == "false" ? std::string(queue) : q->Name, stats);
  return Error();
}

// GetQueueStats with whatever the facade raises turned into the error.
Error GetQueueStatsSafe(std::string_view type, std::string_view queue, const Switches& sw,
                        value::Map& out) {
  try {
    return GetQueueStats(type, queue, sw, out);
  } catch (const Panic& p) {
    return errors::Errorf("queue [%v] stats failed: %v", queue, p.message());
  }
}

}  // namespace

void API::QueueStatsAction(W& w, R& r, const P&) {
  Switches sw = ReadSwitches(*this, r);
  value::Map by_type;
  for (const auto& [type, queues] : GetQueues()) {
    value::Map stats;
    for (const std::string& queue : queues) {
      if (Error err = GetQueueStatsSafe(type, queue, sw, stats)) {
        log::Errorf("queue [%v] stats failed, skipped: %v", queue, err);
        stats.Put(queue, value::Map{{"error", std::string(err.Message())}});
      }
    }
    log::Tracef("queue [%v] stats: %v", type, value::Value(stats));
    by_type.Put(type, stats);
  }
  IgnoreError(WriteJSON(w, value::Map{{"queue", by_type}}, 200));  // the client went away
}

void API::SingleQueueStatsAction(W& w, R& r, const P& ps) {
  std::string id = ps.MustGetParameter("id");
  Switches sw = ReadSwitches(*this, r);
  value::Map result;
  if (Error err = GetQueueStatsSafe("", id, sw, result)) {
    result.Put("error", std::string(err.Message()));
    IgnoreError(WriteJSON(w, result, 500));  // the client went away
    return;
  }
  IgnoreError(WriteJSON(w, result, 200));  // the client went away
}

}  // namespace qx::queue
