// The routes of one consumer: its offset read, reset and deleted with the consumer.
#include "framework/core/errors/errors.h"
#include "framework/core/global/registry.h"
#include "framework/core/queue/queue.h"
#include "framework/modules/queue/api.h"
#include "framework/modules/queue/common/metadata.h"
#include "framework/modules/queue/internal.h"

namespace qx::queue {

namespace detail {

void PersistMetadata() { common::PersistQueueMetadata(*global::Env()); }

QueueAndConsumer FindQueueAndConsumer(std::string_view queue_key, std::string_view consumer_id) {
  QueueAndConsumer out;
  out.queue = SmartGetConfig(queue_key);
  if (!out.queue) return out;
  // Consumers are kept under the queue's id, whichever key the caller named it by.
  auto [c, found] = GetConsumerConfigID(out.queue->ID, consumer_id);
  out.consumer = std::move(c);
  out.found = found;
  return out;
}

Error DeleteQueueConsumer(const QueueConfigPtr& q, const ConsumerConfig& c) {
  if (Result<bool> removed = RemoveConsumer(q->ID, c.Key()); !removed) {
    return errors::Errorf("failed to delete consumer config, err: %v", removed.error());
  }
  if (Error err = DeleteOffset(q, c)) {
    return errors::Errorf("failed to delete offset, err: %v", err);
  }
  return Error();
}

}  // namespace detail

void API::QueueResetConsumerOffset(W& w, R& r, const P& ps) {
  std::string id = ps.MustGetParameter("id");
  std::string consumer_id = ps.MustGetParameter("consumer_id");
  Result<Offset> wanted = DecodeFromString(GetParameterOrDefault(r, "offset", "0,0"));
  if (!wanted) {
    IgnoreError(WriteError(w, wanted.error().Message(), 400));  // the client went away
    return;
  }
  detail::QueueAndConsumer found = detail::FindQueueAndConsumer(id, consumer_id);
  if (!found.found) {
    IgnoreError(WriteAckJSON(w, false, 404));  // the client went away
    return;
  }
  Result<Offset> current = GetOffset(found.queue, found.consumer);
  if (!current) throw Panic(current.error());
  Offset next = NewOffsetWithVersion(wanted->Segment, wanted->Position, current->Version + 1);
  Result<bool> committed = CommitOffset(found.queue, found.consumer, next);
  if (!committed) {
    IgnoreError(WriteError(w, committed.error().Message(), 400));  // the client went away
    return;
  }
  IgnoreError(WriteAckJSON(w, *committed, 200));  // the client went away
}

void API::QueueGetConsumerOffset(W& w, R&, const P& ps) {
  std::string id = ps.MustGetParameter("id");
  std::string consumer_id = ps.MustGetParameter("consumer_id");
  detail::QueueAndConsumer found = detail::FindQueueAndConsumer(id, consumer_id);
  if (!found.found) {
    IgnoreError(WriteJSON(w, value::Map{{"found", false}}, 404));  // the client went away
    return;
  }
  Result<Offset> offset = GetOffset(found.queue, found.consumer);
  if (!offset) {
    IgnoreError(WriteJSON(w, value::Map{{"error", std::string(offset.error().Message())}}, 404));
    return;
  }
  IgnoreError(WriteJSON(w, value::Map{{"found", true}, {"result", offset->ToValue()}}, 200));
}

void API::QueueDeleteConsumerByID(W& w, R&, const P& ps) {
  std::string id = ps.MustGetParameter("id");
  std::string consumer_id = ps.MustGetParameter("consumer_id");
  detail::QueueAndConsumer found = detail::FindQueueAndConsumer(id, consumer_id);
  if (!found.found) {
    IgnoreError(WriteJSON(w, value::Map{{"result", "not_found"}}, 404));  // the client went away
    return;
  }
  if (Error err = detail::DeleteQueueConsumer(found.queue, found.consumer)) {
    IgnoreError(
        WriteJSON(w, value::Map{{"result", "error"}, {"error", std::string(err.Message())}}, 500));
    return;
  }
  IgnoreError(WriteJSON(w, value::Map{{"result", "ok"}}, 200));  // the client went away
}

}  // namespace qx::queue
